// See desktop_session.h.
#include "tests/desktop/desktop_session.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

namespace desktop {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// exec's argument vector from strings. The child dies with the test, even when the test crashes.
void Exec(const std::vector<std::string>& args) {
  // PR_SET_PDEATHSIG is set here in the forked child, before exec, so the program that replaces it
  // keeps it.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  std::vector<char*> argv;
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  // execvp needs the argument vector ended by a null pointer.
  argv.push_back(nullptr);
  execvp(argv[0], argv.data());
  // This is reached only when execvp fails. _exit skips the atexit handlers and the stdio buffers
  // that the child copied from the test process.
  _exit(127);
}

void RedirectOutput(const fs::path& file) {
  // O_APPEND lets every game started in one session add to the same output file. If open fails,
  // the child keeps the outputs it inherited.
  const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  if (fd < 0) return;
  dup2(fd, STDOUT_FILENO);
  dup2(fd, STDERR_FILENO);
  close(fd);
}

// Makes one sh word. Each embedded quote closes the quoting, adds an escaped quote and reopens it,
// so it's becomes 'it'\''s'.
std::string Quote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

}  // namespace

Image ReadPpm(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::string magic;
  int width = 0, height = 0, maxValue = 0;
  in >> magic >> width >> height >> maxValue;
  if (!in || magic != "P6" || maxValue != 255 || width <= 0 || height <= 0) return {};
  // operator>> leaves the single whitespace byte after the maximum value unread. Only that byte is
  // skipped, because pixel bytes may look like whitespace.
  in.get();  // the one blank after the header
  Image image;
  image.width = width;
  image.height = height;
  // For example, 640 by 800 needs 1,536,000 bytes; a shorter file fails the read and gives an
  // empty Image.
  image.rgb.resize(static_cast<size_t>(width) * height * 3);
  in.read(reinterpret_cast<char*>(image.rgb.data()),
          static_cast<std::streamsize>(image.rgb.size()));
  if (!in) return {};
  return image;
}

// The predicate is tried before the deadline is checked, so even a zero timeout tries it once.
// Tries are 20 ms apart.
bool WaitUntil(const std::function<bool()>& predicate, std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (predicate()) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(20ms);
  }
}

Session::Session() {
  char name[] = "/tmp/pomurika-desktop-XXXXXX";
  // If this fails, folder_ stays empty and display_ stays -1, so XvfbStarted reports false.
  if (mkdtemp(name) == nullptr) return;
  folder_ = name;
  gameFolder_ = folder_ / "run";
  fs::create_directory(gameFolder_);
  fs::copy(fs::path(POMURIKA_SOURCE_DIR) / "DATA", GameFolder() / "DATA",
           fs::copy_options::recursive);

  // Xvfb picks a free display itself and writes its number to the pipe.
  int fds[2];
  if (pipe(fds) != 0) return;
  xvfb_ = fork();
  if (xvfb_ == 0) {
    close(fds[0]);
    RedirectOutput("/dev/null");
    Exec({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", "1024x900x24", "-nolisten",
          "tcp"});
  }
  // The parent closes its write end, so the read sees end of file if Xvfb dies instead of waiting.
  close(fds[1]);
  std::string number;
  pollfd reader{fds[0], POLLIN, 0};
  // Digits are read one byte at a time until a newline, end of file, an error or 10 s without
  // data; "99\n" gives display 99.
  while (poll(&reader, 1, 10000) > 0) {
    char c;
    if (read(fds[0], &c, 1) != 1 || c == '\n') break;
    number += c;
  }
  close(fds[0]);
  if (!number.empty()) display_ = std::atoi(number.c_str());
}

Session::~Session() {
  for (pid_t game : games_) {
    // games_ holds only processes that Running has not reaped, so each one killed here is reaped
    // by waitpid.
    if (kill(game, SIGKILL) == 0) waitpid(game, nullptr, 0);
  }
  if (xvfb_ > 0) {
    kill(xvfb_, SIGTERM);
    waitpid(xvfb_, nullptr, 0);
  }
  std::error_code ignored;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  if (!folder_.empty()) fs::remove_all(folder_, ignored);
}

void Session::MoveGameFolder(const fs::path& relative) {
  // The target is relative to folder_, not to the current game folder; "twins/game" first creates
  // folder_/twins.
  const fs::path target = folder_ / relative;
  fs::create_directories(target.parent_path());
  fs::rename(gameFolder_, target);
  gameFolder_ = target;
}

pid_t Session::StartGame(const std::vector<std::string>& environment) {
  const pid_t game = fork();
  if (game == 0) {
    if (chdir(GameFolder().c_str()) != 0) _exit(127);
    // DISPLAY is set before the list is applied, so a list entry can override or remove it.
    setenv("DISPLAY", Display().c_str(), 1);
    for (const std::string& change : environment) {
      const size_t equals = change.find('=');
      if (equals == std::string::npos) {
        unsetenv(change.c_str());
      } else {
        // Splits at the first '=', so "A=b=c" sets A to "b=c".
        setenv(change.substr(0, equals).c_str(), change.substr(equals + 1).c_str(), 1);
      }
    }
    // The output file sits in folder_, outside the game folder, so moving the game folder leaves
    // it in place.
    RedirectOutput(folder_ / "game-output.txt");
    Exec({POMURIKA_GAME_BINARY});
  }
  games_.push_back(game);
  return game;
}

bool Session::Running(pid_t game) {
  // An exit that is already recorded means the process was reaped, so it must not be waited on
  // again.
  if (exits_.count(game) != 0) return false;
  int status = 0;
  if (waitpid(game, &status, WNOHANG) != game) return true;
  // exit(255) records 255; death by SIGKILL (9) records 1009.
  exits_[game] = WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
  // Dropped from games_ so the destructor never signals a reaped pid.
  std::erase(games_, game);
  return false;
}

std::optional<int> Session::WaitForExit(pid_t game, std::chrono::milliseconds timeout) {
  if (!WaitUntil([&] { return !Running(game); }, timeout)) return std::nullopt;
  return exits_[game];
}

std::string Session::WaitForWindow(pid_t game, std::chrono::milliseconds timeout) {
  std::string id;
  WaitUntil(
      [&] {
        // A game that has ended stops the wait early and leaves id empty.
        if (!Running(game)) return true;
        // xdotool prints one window id per line; the first line is taken.
        std::istringstream found(Run("xdotool search --onlyvisible --pid " + std::to_string(game)));
        std::getline(found, id);
        return !id.empty();
      },
      timeout);
  return id;
}

std::string Session::Run(const std::string& command) {
  // sh applies the DISPLAY assignment to the command alone; stderr is discarded, so only stdout
  // comes back.
  const std::string line = "DISPLAY=" + Display() + " " + command + " 2>/dev/null";
  FILE* pipe = popen(line.c_str(), "r");
  if (pipe == nullptr) return "";
  std::string output;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
  pclose(pipe);
  return output;
}

Image Session::Screenshot(const std::string& window) {
  // The counter gives each screenshot its own file name.
  const fs::path file = folder_ / ("shot-" + std::to_string(shots_++) + ".ppm");
  // Asking for depth 8 makes the maximum value 255, the only one ReadPpm accepts.
  Run("import -silent -window " + window + " -depth 8 ppm:" + Quote(file.string()));
  Image image = ReadPpm(file);
  fs::remove(file);
  return image;
}

Image Session::Picture(const std::string& dataFile) {
  const fs::path file = folder_ / "picture.ppm";
  const fs::path source = fs::path(POMURIKA_SOURCE_DIR) / "DATA" / dataFile;
  // Transparent parts over black, as they stand on the cleared back screen.
  Run("convert " + Quote(source.string()) +
      " -background black -alpha remove -depth 8 ppm:" + Quote(file.string()));
  Image image = ReadPpm(file);
  fs::remove(file);
  return image;
}

void Session::Press(const std::string& window, int x, int y) {
  Run("xdotool mousemove --window " + window + " " + std::to_string(x) + " " + std::to_string(y) +
      " mousedown 1 sleep 0.1 mouseup 1");
}

void Session::MouseDown(const std::string& window, int x, int y) {
  Run("xdotool mousemove --window " + window + " " + std::to_string(x) + " " + std::to_string(y) +
      " mousedown 1");
}

void Session::MouseUp() {
  // No window is given: the button is released wherever the pointer is.
  Run("xdotool mouseup 1");
}

void Session::HoldEscape(const std::string& window) {
  Run("xdotool mousemove --window " + window + " 320 300 keydown Escape sleep 0.2 keyup Escape");
}

std::string Session::GameOutput() const {
  std::ifstream in(folder_ / "game-output.txt");
  // A missing file gives an empty string.
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace desktop
