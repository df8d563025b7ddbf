// The scripted kit behind kit/kit.h; see scripted_kit.h.
#include "tests/game/scripted_kit.h"

#include <iconv.h>

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "kit/kit.h"

namespace scripted_kit {
namespace {

// Shared state of the kit's functions; Start resets all of it, and each test's kit calls read or
// change it.
Script TheScript;
Input Current;
std::vector<std::string> Log;
// The index is the handle that LoadPicture returns; SoundNames does the same for sounds.
std::vector<std::string> PictureNames;  // by handle
std::vector<std::string> SoundNames;
// Presents is matched against afterPresent and presentLimit, Plays against closeDuringPlay, and
// the parity of ButtonReads chooses which button state is returned.
int Presents = 0;
int Plays = 0;
int ButtonReads = 0;

// Converts CP932 into a buffer four times the input length plus one. A text that iconv rejects is
// logged as the marker below instead of as a partial string.
std::string ToUtf8(const char* sjis) {
  iconv_t cd = iconv_open("UTF-8", "CP932");
  std::string in(sjis);
  std::string out(in.size() * 4 + 1, '\0');
  char* inp = in.data();
  size_t inLeft = in.size();
  char* outp = out.data();
  size_t outLeft = out.size();
  const size_t done = iconv(cd, &inp, &inLeft, &outp, &outLeft);
  iconv_close(cd);
  if (done == static_cast<size_t>(-1)) return "<not Shift-JIS>";
  // Drops the unused tail of the buffer.
  out.resize(out.size() - outLeft);
  return out;
}

void Record(const std::string& call) {
  Log.push_back(call);
}

// Joins the parts with bare commas inside parentheses, so {"0", "0"} becomes "(0,0)".
std::string Args(std::initializer_list<std::string> parts) {
  std::string joined;
  for (const std::string& part : parts) {
    if (!joined.empty()) joined += ',';
    joined += part;
  }
  return "(" + joined + ")";
}

// A handle never given out, such as the -1 of a failed load, is logged as its number.
std::string Name(const std::vector<std::string>& names, int handle) {
  if (handle < 0 || handle >= static_cast<int>(names.size())) return std::to_string(handle);
  return names[handle];
}

// A path listed in missingFiles returns -1 and keeps no name, so handles stay consecutive: after
// one failed load, the next load that succeeds still gets the next index.
int Load(std::vector<std::string>& names, const char* path) {
  const std::string name = ToUtf8(path);
  if (TheScript.missingFiles.count(name) != 0) return -1;
  names.push_back(name);
  return static_cast<int>(names.size()) - 1;
}

}  // namespace

// The input at start is afterPresent[0] if the script has one, and otherwise the default Input.
void Start(const Script& script) {
  TheScript = script;
  Log.clear();
  PictureNames.clear();
  SoundNames.clear();
  Presents = 0;
  Plays = 0;
  ButtonReads = 0;
  const auto first = TheScript.afterPresent.find(0);
  Current = first != TheScript.afterPresent.end() ? first->second : Input{};
}

// The reference stays valid and grows as the game keeps calling the kit.
const std::vector<std::string>& Calls() {
  return Log;
}

// Replaces the whole input; an afterPresent entry can still overwrite it at the next present.
void SetInput(const Input& input) {
  Current = input;
}

}  // namespace scripted_kit

using namespace scripted_kit;
using std::to_string;

// Each kit function logs its name and its arguments and returns 0 unless noted.
int SetLogOutput(int on) {
  Record("SetLogOutput" + Args({to_string(on)}));
  return 0;
}

int SetWindowCaption(const char* caption) {
  Record("SetWindowCaption" + Args({ToUtf8(caption)}));
  return 0;
}

int ChangeWindowMode(int windowed) {
  Record("ChangeWindowMode" + Args({to_string(windowed)}));
  return 0;
}

int SetScreenMode(int width, int height, int colourBits, int refreshRate) {
  Record("SetScreenMode" + Args({to_string(width), to_string(height), to_string(colourBits),
                                 to_string(refreshRate)}));
  return 0;
}

// Fails with -1 only when the script asks for it.
int InitKit() {
  Record("InitKit()");
  return TheScript.initFails ? -1 : 0;
}

int EndKit() {
  Record("EndKit()");
  return 0;
}

// Reports 1 once closed is set, whether by the script, by presentLimit or by closeDuringPlay.
int PumpMessages() {
  Record("PumpMessages()");
  return Current.closed ? 1 : 0;
}

int SelectDrawTarget(int target) {
  Record("SelectDrawTarget" + Args({to_string(target)}));
  return 0;
}

int ClearTarget() {
  Record("ClearTarget()");
  return 0;
}

// The script's entry is applied before the limit check, so at presentLimit the window closes even
// if that entry has closed set to false.
int PresentBackScreen() {
  Record("PresentBackScreen()");
  ++Presents;
  const auto next = TheScript.afterPresent.find(Presents);
  if (next != TheScript.afterPresent.end()) Current = next->second;
  if (Presents >= TheScript.presentLimit) Current.closed = true;
  return 0;
}

int LoadPicture(const char* path, int notUsed) {
  Record("LoadPicture" + Args({ToUtf8(path), to_string(notUsed)}));
  return Load(PictureNames, path);
}

int DrawPicture(int x, int y, int picture, int transparent) {
  Record("DrawPicture" +
         Args({to_string(x), to_string(y), Name(PictureNames, picture), to_string(transparent)}));
  // Fails with -1 for a handle never given out, whereas DrawPictureStretched always returns 0.
  return picture >= 0 && picture < static_cast<int>(PictureNames.size()) ? 0 : -1;
}

int DrawPictureStretched(int left, int top, int right, int bottom, int picture, int transparent) {
  Record("DrawPictureStretched" +
         Args({to_string(left), to_string(top), to_string(right), to_string(bottom),
               Name(PictureNames, picture), to_string(transparent)}));
  return 0;
}

// Packs the colour as 0xRRGGBB, so (255, 128, 0) gives 0xff8000, which DrawTextFormatted logs as
// "ff8000".
unsigned PackColour(int red, int green, int blue) {
  Record("PackColour" + Args({to_string(red), to_string(green), to_string(blue)}));
  return (static_cast<unsigned>(red) << 16) | (static_cast<unsigned>(green) << 8) |
         static_cast<unsigned>(blue);
}

int SetDefaultFontSize(int size) {
  Record("SetDefaultFontSize" + Args({to_string(size)}));
  return 0;
}

// vsnprintf cuts text longer than the buffer before it is converted.
int DrawTextFormatted(int x, int y, unsigned colour, const char* format, ...) {
  char text[2048];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  char hex[16];
  std::snprintf(hex, sizeof hex, "%06x", colour);
  Record("DrawTextFormatted" + Args({to_string(x), to_string(y), hex, ToUtf8(text)}));
  return 0;
}

int LoadSoundFile(const char* path, int copies, int unused) {
  Record("LoadSoundFile" + Args({ToUtf8(path), to_string(copies), to_string(unused)}));
  return Load(SoundNames, path);
}

int PlaySoundByHandle(int sound, int playType, int fromStart) {
  Record("PlaySoundByHandle" +
         Args({Name(SoundNames, sound), to_string(playType), to_string(fromStart)}));
  ++Plays;
  // Plays is at least 1 here, so a closeDuringPlay of 0 never closes the window.
  if (Plays == TheScript.closeDuringPlay) Current.closed = true;
  return sound >= 0 && sound < static_cast<int>(SoundNames.size()) ? 0 : -1;
}

int IsKeyDown(int keyCode) {
  Record("IsKeyDown" + Args({to_string(keyCode)}));
  // Returns 1 only for Escape, and only while the input has escape set.
  return keyCode == KIT_KEY_ESCAPE && Current.escape ? 1 : 0;
}

int ReadMousePosition(int* x, int* y) {
  Record("ReadMousePosition()");
  *x = Current.x;
  *y = Current.y;
  return 0;
}

int ReadMouseButtons() {
  Record("ReadMouseButtons()");
  // The polls read twice; odd reads get the first state, even reads the second.
  ++ButtonReads;
  // SetInput does not reset the count, so a poll that read the buttons an odd number of times
  // would swap the states that every later poll sees.
  return ButtonReads % 2 == 1 ? Current.firstButtons : Current.secondButtons;
}
