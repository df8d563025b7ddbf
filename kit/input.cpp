// Keyboard and mouse, read at the moment of the call.
#include <SDL.h>

#include <array>
#include <cstring>

#include "kit/kit.h"
#include "kit/kit_internal.h"
#include "kit/window.h"

namespace kit {
namespace {

// The kit's key codes are the keyboard's set-1 scan codes (Escape is 1).
constexpr std::array<SDL_Scancode, 0x59> kMainBlock = {
    SDL_SCANCODE_UNKNOWN,     SDL_SCANCODE_ESCAPE,
    SDL_SCANCODE_1,           SDL_SCANCODE_2,
    SDL_SCANCODE_3,           SDL_SCANCODE_4,
    SDL_SCANCODE_5,           SDL_SCANCODE_6,
    SDL_SCANCODE_7,           SDL_SCANCODE_8,
    SDL_SCANCODE_9,           SDL_SCANCODE_0,
    SDL_SCANCODE_MINUS,       SDL_SCANCODE_EQUALS,
    SDL_SCANCODE_BACKSPACE,   SDL_SCANCODE_TAB,
    SDL_SCANCODE_Q,           SDL_SCANCODE_W,
    SDL_SCANCODE_E,           SDL_SCANCODE_R,
    SDL_SCANCODE_T,           SDL_SCANCODE_Y,
    SDL_SCANCODE_U,           SDL_SCANCODE_I,
    SDL_SCANCODE_O,           SDL_SCANCODE_P,
    SDL_SCANCODE_LEFTBRACKET, SDL_SCANCODE_RIGHTBRACKET,
    SDL_SCANCODE_RETURN,      SDL_SCANCODE_LCTRL,
    SDL_SCANCODE_A,           SDL_SCANCODE_S,
    SDL_SCANCODE_D,           SDL_SCANCODE_F,
    SDL_SCANCODE_G,           SDL_SCANCODE_H,
    SDL_SCANCODE_J,           SDL_SCANCODE_K,
    SDL_SCANCODE_L,           SDL_SCANCODE_SEMICOLON,
    SDL_SCANCODE_APOSTROPHE,  SDL_SCANCODE_GRAVE,
    SDL_SCANCODE_LSHIFT,      SDL_SCANCODE_BACKSLASH,
    SDL_SCANCODE_Z,           SDL_SCANCODE_X,
    SDL_SCANCODE_C,           SDL_SCANCODE_V,
    SDL_SCANCODE_B,           SDL_SCANCODE_N,
    SDL_SCANCODE_M,           SDL_SCANCODE_COMMA,
    SDL_SCANCODE_PERIOD,      SDL_SCANCODE_SLASH,
    SDL_SCANCODE_RSHIFT,      SDL_SCANCODE_KP_MULTIPLY,
    SDL_SCANCODE_LALT,        SDL_SCANCODE_SPACE,
    SDL_SCANCODE_CAPSLOCK,    SDL_SCANCODE_F1,
    SDL_SCANCODE_F2,          SDL_SCANCODE_F3,
    SDL_SCANCODE_F4,          SDL_SCANCODE_F5,
    SDL_SCANCODE_F6,          SDL_SCANCODE_F7,
    SDL_SCANCODE_F8,          SDL_SCANCODE_F9,
    SDL_SCANCODE_F10,         SDL_SCANCODE_NUMLOCKCLEAR,
    SDL_SCANCODE_SCROLLLOCK,  SDL_SCANCODE_KP_7,
    SDL_SCANCODE_KP_8,        SDL_SCANCODE_KP_9,
    SDL_SCANCODE_KP_MINUS,    SDL_SCANCODE_KP_4,
    SDL_SCANCODE_KP_5,        SDL_SCANCODE_KP_6,
    SDL_SCANCODE_KP_PLUS,     SDL_SCANCODE_KP_1,
    SDL_SCANCODE_KP_2,        SDL_SCANCODE_KP_3,
    SDL_SCANCODE_KP_0,        SDL_SCANCODE_KP_PERIOD,
    SDL_SCANCODE_UNKNOWN,     SDL_SCANCODE_UNKNOWN,
    SDL_SCANCODE_UNKNOWN,     SDL_SCANCODE_F11,
    SDL_SCANCODE_F12,
};

// Extended keys (the set-1 code with 0x80 added).
struct ExtendedKey {
  // The kit key code. For these keys it is the set-1 code plus 0x80, which puts it past the main
  // block's indexes.
  int code;
  SDL_Scancode scancode;
};
// The same set-1 code can name two keys: 0x48 indexes keypad 8 in the main block, while 0xC8 (0x48
// + 0x80) is found here as the Up arrow.
constexpr ExtendedKey kExtended[] = {
    {0x9C, SDL_SCANCODE_KP_ENTER}, {0x9D, SDL_SCANCODE_RCTRL},  {0xB5, SDL_SCANCODE_KP_DIVIDE},
    {0xB8, SDL_SCANCODE_RALT},     {0xC7, SDL_SCANCODE_HOME},   {0xC8, SDL_SCANCODE_UP},
    {0xC9, SDL_SCANCODE_PAGEUP},   {0xCB, SDL_SCANCODE_LEFT},   {0xCD, SDL_SCANCODE_RIGHT},
    {0xCF, SDL_SCANCODE_END},      {0xD0, SDL_SCANCODE_DOWN},   {0xD1, SDL_SCANCODE_PAGEDOWN},
    {0xD2, SDL_SCANCODE_INSERT},   {0xD3, SDL_SCANCODE_DELETE},
};

// Codes below 0x59 index the main block directly, and every other code is looked up in kExtended.
// A negative code, a code found in neither table, or a main-block entry left as UNKNOWN gives
// SDL_SCANCODE_UNKNOWN.
SDL_Scancode ScancodeOf(int keyCode) {
  if (keyCode >= 0 && static_cast<size_t>(keyCode) < kMainBlock.size()) return kMainBlock[keyCode];
  for (const ExtendedKey& key : kExtended) {
    if (key.code == keyCode) return key.scancode;
  }
  return SDL_SCANCODE_UNKNOWN;
}

// On X11 the pointer is read from the server, so it is current and not clipped to the
// window; other video drivers know only the pointer inside the window.
bool PointerFromServer() {
  // There is no driver name before SDL's video starts, and that also counts as "not from the
  // server".
  const char* driver = SDL_GetCurrentVideoDriver();
  return driver != nullptr && std::strcmp(driver, "x11") == 0;
}

}  // namespace
}  // namespace kit

using namespace kit;

// Waits out an inactive window, then handles pending events so that SDL's keyboard state holds
// every key change up to this call. Returns 0 before the kit starts, for an unknown code and for a
// key that is up, so these cases look alike to the caller.
int IsKeyDown(int keyCode) {
  if (!KitStarted()) return 0;
  WaitWhileInactive();
  HandleRecentEvents();
  const SDL_Scancode scancode = ScancodeOf(keyCode);
  if (scancode == SDL_SCANCODE_UNKNOWN) return 0;
  return SDL_GetKeyboardState(nullptr)[scancode] ? 1 : 0;
}

int ReadMousePosition(int* x, int* y) {
  // Before the kit starts this returns -1 and leaves *x and *y unchanged. Either pointer may be
  // nullptr.
  if (!KitStarted()) return -1;
  int px = 0;
  int py = 0;
  if (PointerFromServer()) {
    SDL_GetGlobalMouseState(&px, &py);
    int wx = 0;
    int wy = 0;
    SDL_GetWindowPosition(KitWindow(), &wx, &wy);
    // Global coordinates minus the window's position give window-relative ones. These can be
    // negative or larger than the window while the pointer is outside it.
    px -= wx;
    py -= wy;
  } else {
    // SDL_GetMouseState reports only what event pumping has recorded, so events are pumped first.
    SDL_PumpEvents();
    SDL_GetMouseState(&px, &py);
  }
  if (x != nullptr) *x = px;
  if (y != nullptr) *y = py;
  return 0;
}

int ReadMouseButtons() {
  // Before the kit starts this returns 0, the same as with no button down.
  if (!KitStarted()) return 0;
  Uint32 buttons = 0;
  if (PointerFromServer()) {
    buttons = SDL_GetGlobalMouseState(nullptr, nullptr);
  } else {
    SDL_PumpEvents();
    buttons = SDL_GetMouseState(nullptr, nullptr);
  }
  // Left sets 1, right 2 and middle 4, and any other button is dropped. For example, left and
  // middle held together give 5.
  int result = 0;
  if (buttons & SDL_BUTTON_LMASK) result |= 1;
  if (buttons & SDL_BUTTON_RMASK) result |= 2;
  if (buttons & SDL_BUTTON_MMASK) result |= 4;
  return result;
}
