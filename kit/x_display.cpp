// What the X server offers for drawing, asked over a short connection of its own: the window
// has to be made knowing whether it will draw through OpenGL, and SDL's connection is not
// reachable before its first window exists.
#include <X11/Xlib.h>

#include <initializer_list>

#include "kit/kit_internal.h"

namespace kit {

bool XServerRendersDirectly() {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return false;
  // Mesa's and NVIDIA's ways to a GPU. Without one, OpenGL there is a software rasteriser.
  bool direct = false;
  for (const char* extension : {"DRI3", "DRI2", "NV-GLX"}) {
    int opcode = 0, event = 0, error = 0;
    if (XQueryExtension(display, extension, &opcode, &event, &error)) {
      direct = true;
      break;
    }
  }
  XCloseDisplay(display);
  return direct;
}

}  // namespace kit
