// One desktop for one test: its own Xvfb on a free display, a temporary folder holding a copy
// of DATA, the real game started there, and the X tools that click, type, close and look.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace desktop {

struct Rgb {
  int r, g, b;
  bool operator==(const Rgb&) const = default;
};

struct Image {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgb;
  Rgb At(int x, int y) const {
    const size_t i = (static_cast<size_t>(y) * width + x) * 3;
    return {rgb[i], rgb[i + 1], rgb[i + 2]};
  }
};

Image ReadPpm(const std::filesystem::path& path);  // empty on failure

class Session {
 public:
  Session();  // starts Xvfb and makes the folder
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  std::filesystem::path GameFolder() const { return gameFolder_; }  // holds DATA; at first run/
  // Moves the game's folder, with what it holds, to the relative path given (parents made).
  void MoveGameFolder(const std::filesystem::path& relative);
  // Starts the game from now on in the folder at the relative path given, which is left as it is.
  void UseGameFolder(const std::filesystem::path& relative) { gameFolder_ = folder_ / relative; }
  std::string Display() const { return ":" + std::to_string(display_); }
  bool XvfbStarted() const { return display_ >= 0; }

  // The game in the folder, on this display; then the environment changed as given: "NAME=value"
  // sets a variable, "NAME" removes it.
  pid_t StartGame(const std::vector<std::string>& environment = {});
  std::string WaitForWindow(pid_t game, std::chrono::milliseconds timeout);  // its id, or ""
  std::optional<int> WaitForExit(
      pid_t game, std::chrono::milliseconds timeout);  // exit status, or none while it runs
  bool Running(pid_t game);

  std::string Run(const std::string& command);  // a shell command on this display; its output
  Image Screenshot(const std::string& window);  // the window's client area
  Image Picture(
      const std::string& dataFile);  // a data file's colours, as the screen would hold them
  void Press(const std::string& window, int x, int y);  // left button down, 0.1 s, up
  void MouseDown(const std::string& window, int x, int y);
  void MouseUp();
  void HoldEscape(const std::string& window);  // Escape down, 0.2 s, up
  std::string GameOutput() const;              // what the game wrote to stdout and stderr

 private:
  std::filesystem::path folder_;
  std::filesystem::path gameFolder_;
  int display_ = -1;
  pid_t xvfb_ = -1;
  std::vector<pid_t> games_;    // started and not yet seen ending
  std::map<pid_t, int> exits_;  // exit statuses (1000 + signal when killed)
  int shots_ = 0;
};

// Polls until the predicate holds or the time is up; returns whether it held.
bool WaitUntil(const std::function<bool()>& predicate, std::chrono::milliseconds timeout);

}  // namespace desktop
