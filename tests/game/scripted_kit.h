// A kit that plays a script instead of a window: it feeds the mouse, Escape and the window's
// closing frame by frame and records every call the game makes, so the game's loops can be
// checked call by call. Texts are recorded as UTF-8, converted from the Shift-JIS they arrive in.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

namespace scripted_kit {

// What the devices report; it stays as it is until the script changes it.
struct Input {
  int x = -1;
  int y = -1;
  int firstButtons = 0;   // the first ReadMouseButtons of each poll
  int secondButtons = 0;  // the second one; a poll reads the buttons twice
  bool escape = false;
  bool closed = false;
};

struct Script {
  std::map<int, Input> afterPresent;  // input from the n-th PresentBackScreen on (0 = at start)
  int closeDuringPlay = 0;            // the n-th PlaySoundByHandle closes the window, if > 0
  bool initFails = false;
  std::set<std::string> missingFiles;  // UTF-8 paths as the game names them, e.g. "DATA\\ぐー.png"
  int presentLimit = 20000;            // the window closes here, so a stuck loop ends
};

void Start(const Script& script);  // forgets all calls and takes the script
const std::vector<std::string>& Calls();
void SetInput(const Input& input);  // changes the input now, outside any script  // every call so
                                    // far, e.g. "DrawPicture(0,0,DATA\\ぐー.png,1)"

}  // namespace scripted_kit
