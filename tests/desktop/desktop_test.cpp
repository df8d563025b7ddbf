// The real game on a real X server: its window, what it shows, clicks, and every way out.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "host/sjis.h"
#include "tests/desktop/desktop_session.h"
#include "tools/archive_writer.h"

namespace {

using namespace std::chrono_literals;
using desktop::Image;
using desktop::Rgb;
using desktop::Session;
using Clock = std::chrono::steady_clock;

bool Near(Rgb a, Rgb b, int tolerance) {
  return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance &&
         std::abs(a.b - b.b) <= tolerance;
}

// The share of the rectangle's pixels that equal the picture drawn with its corner at (left, top).
double Match(const Image& shot, const Image& picture, int left, int top, int x0, int y0, int x1,
             int y1) {
  if (shot.width != 640 || shot.height != 800 || picture.width == 0) return 0;
  int same = 0;
  int all = 0;
  for (int y = y0; y < y1; ++y) {
    for (int x = x0; x < x1; ++x) {
      ++all;
      if (Near(shot.At(x, y), picture.At(x - left, y - top), 12)) ++same;
    }
  }
  return static_cast<double>(same) / all;
}

// The start band's rows on the title screen: they pulse, so two shots differ there.
constexpr int kBandTopRow = 500;
constexpr int kBandBottomRow = 650;

bool AllBlack(const Image& shot) {
  if (shot.width != 640 || shot.height != 800) return false;
  for (std::uint8_t v : shot.rgb) {
    if (v != 0) return false;
  }
  return true;
}

// The computer's hand, told by the colour of its disc beside the hand.
int HandShown(const Image& shot) {
  if (shot.width != 640) return 0;
  const Rgb disc = shot.At(140, 300);
  if (Near(disc, {0xd8, 0x40, 0x2f}, 24)) return 1;
  if (Near(disc, {0x2f, 0x6f, 0xd8}, 24)) return 2;
  if (Near(disc, {0x2f, 0xa8, 0x4f}, 24)) return 3;
  return 0;
}

// The game's DATA packed as the test writer packs it: every entry compressed, names in
// Shift-JIS, without the file named by leave, with the extra entries given.
void PackData(const std::filesystem::path& archive, bool secondKey, const std::string& leave,
              std::vector<WriterItem> extra = {}) {
  std::vector<WriterItem> items = std::move(extra);
  for (const auto& file :
       std::filesystem::directory_iterator(std::filesystem::path(POMURIKA_SOURCE_DIR) / "DATA")) {
    const std::string name = file.path().filename().string();
    if (name == leave) continue;
    WriterItem item;
    ASSERT_TRUE(Utf8ToSjis(name, &item.path));
    std::ifstream in(file.path(), std::ios::binary);
    item.data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    item.compress = true;
    items.push_back(std::move(item));
  }
  SaveArchiveFile(archive.string(), WriteArchive(items, {.secondKey = secondKey}).bytes);
}

std::vector<std::uint8_t> ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Whether the two shots hold the same pixels in rows y0 to y1, apart from the rectangle left out.
bool SameRows(const Image& a, const Image& b, int y0, int y1, int outX0 = 0, int outY0 = 0,
              int outX1 = 0, int outY1 = 0) {
  if (a.width != 640 || b.width != 640 || a.height != 800 || b.height != 800) return false;
  for (int y = y0; y < y1; ++y) {
    for (int x = 0; x < 640; ++x) {
      if (x >= outX0 && x < outX1 && y >= outY0 && y < outY1) continue;
      if (a.At(x, y) != b.At(x, y)) return false;
    }
  }
  return true;
}

class DesktopTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(session.XvfbStarted()) << "Xvfb did not start";
    title = session.Picture("タイトル0.png");
    ASSERT_EQ(title.width, 640);
  }

  void TearDown() override {
    if (HasFailure()) std::cerr << "game output:\n" << session.GameOutput();
  }

  // Starts the game and waits for its window.
  void Start() {
    game = session.StartGame();
    window = session.WaitForWindow(game, 10s);
    ASSERT_FALSE(window.empty()) << "no window";
  }

  bool IsTitle(const Image& shot) { return Match(shot, title, 0, 0, 0, 40, 640, 500) > 0.95; }

  bool IsRound(const Image& shot) {
    const char* buttons[] = {"ぐーぼたん.png", "ちょきぼたん.png", "ぱーぼたん.png"};
    const int lefts[] = {100, 272, 444};
    for (int i = 0; i < 3; ++i) {
      if (button[i].width == 0) button[i] = session.Picture(buttons[i]);
      if (Match(shot, button[i], lefts[i], 640, lefts[i], 640, lefts[i] + 97, 737) < 0.9) {
        return false;
      }
    }
    return HandShown(shot) != 0;
  }

  // The first and last columns of row 575 that differ from the title picture: the band's edges.
  std::pair<int, int> BandColumns(const Image& shot) {
    int first = -1;
    int last = -1;
    if (shot.width != 640 || shot.height != 800) return {first, last};
    for (int x = 0; x < 640; ++x) {
      if (!Near(shot.At(x, 575), title.At(x, 575), 30)) {
        if (first < 0) first = x;
        last = x;
      }
    }
    return {first, last};
  }

  // Gives up at once when the game has ended: a window that is gone shows nothing.
  Image WaitForTitle() {
    Image shot;
    bool shown = false;
    desktop::WaitUntil(
        [&] {
          shown = IsTitle(shot = session.Screenshot(window));
          return shown || !session.Running(game);
        },
        10s);
    EXPECT_TRUE(shown) << "no title screen";
    return shot;
  }

  // Clicks the band at (x, y) and checks the black frame, the chant's pause and the round.
  void StartRoundWith(int x, int y) {
    const auto pressed = Clock::now();
    session.Press(window, x, y);
    bool sawBlack = false;
    Image shot;
    const bool round = desktop::WaitUntil(
        [&] {
          shot = session.Screenshot(window);
          sawBlack = sawBlack || AllBlack(shot);
          return IsRound(shot);
        },
        5s);
    const auto waited = Clock::now() - pressed;
    ASSERT_TRUE(round) << "no round after the click";
    EXPECT_TRUE(sawBlack) << "no black frame while the chant played";
    // The chant is about 0.8 s long and plays to its end before the first round frame.
    EXPECT_GT(waited, 600ms);
    EXPECT_LT(waited, 4s);
  }

  // The title and a round's buttons as the game shows them now; the game is then ended.
  std::pair<Image, Image> TitleAndRound() {
    Start();
    if (HasFatalFailure()) return {};
    const Image titleShot = WaitForTitle();
    StartRoundWith(320, 600);
    if (HasFatalFailure()) return {};
    const Image roundShot = session.Screenshot(window);
    session.HoldEscape(window);
    EXPECT_EQ(session.WaitForExit(game, 5s), 255);
    return {titleShot, roundShot};
  }

  // The title screen as the game shows it now; the game is then ended.
  Image TitleScreen() {
    Start();
    if (HasFatalFailure()) return {};
    const Image shot = WaitForTitle();
    session.HoldEscape(window);
    EXPECT_EQ(session.WaitForExit(game, 5s), 255);
    return shot;
  }

  Session session;
  Image title;
  Image button[3];
  pid_t game = -1;
  std::string window;
};

TEST_F(DesktopTest, WindowHasTheCaptionAndA640By800ClientArea) {
  ASSERT_NO_FATAL_FAILURE(Start());
  EXPECT_NE(session.Run("xprop -id " + window + " _NET_WM_NAME").find("\"ぽむりかＯＺ\""),
            std::string::npos);
  const std::string geometry = session.Run("xdotool getwindowgeometry --shell " + window);
  EXPECT_NE(geometry.find("WIDTH=640\n"), std::string::npos) << geometry;
  EXPECT_NE(geometry.find("HEIGHT=800\n"), std::string::npos) << geometry;
}

TEST_F(DesktopTest, TitleScreenShowsTheTitleTheBandAndTheScoreLine) {
  ASSERT_NO_FATAL_FAILURE(Start());
  const Image shot = WaitForTitle();
  ASSERT_TRUE(IsTitle(shot));
  EXPECT_GT(Match(shot, title, 0, 0, 0, 650, 640, 800), 0.95);
  // The band: symmetric, between full width and 100 columns in from each side.
  const auto [first, last] = BandColumns(shot);
  EXPECT_GE(first, 0);
  EXPECT_LE(first, 100);
  EXPECT_EQ(last, 639 - first);
  // The score line: white text at the top left, where the title picture has none.
  int white = 0;
  int rightmost = 0;
  for (int y = 0; y < 36; ++y) {
    for (int x = 0; x < 640; ++x) {
      if (Near(shot.At(x, y), {255, 255, 255}, 10)) {
        ++white;
        rightmost = std::max(rightmost, x);
      }
    }
  }
  EXPECT_GT(white, 300);
  EXPECT_GT(rightmost, 350);
  EXPECT_LT(rightmost, 560);
}

TEST_F(DesktopTest, ClickInTheBandShowsABlackFrameThenARound) {
  ASSERT_NO_FATAL_FAILURE(Start());
  WaitForTitle();
  ASSERT_NO_FATAL_FAILURE(StartRoundWith(320, 600));
}

TEST_F(DesktopTest, ClickBesideTheNarrowedBandStillStartsARound) {
  ASSERT_NO_FATAL_FAILURE(Start());
  WaitForTitle();
  // Wait until the band is drawn well clear of column 5, then click there.
  const bool narrow = desktop::WaitUntil(
      [&] {
        const int first = BandColumns(session.Screenshot(window)).first;
        return first >= 25 && first <= 85;
      },
      8s);
  ASSERT_TRUE(narrow) << "the band never narrowed";
  ASSERT_NO_FATAL_FAILURE(StartRoundWith(5, 505));
}

TEST_F(DesktopTest, ClickOnAHandButtonPlaysItsResult) {
  ASSERT_NO_FATAL_FAILURE(Start());
  WaitForTitle();
  ASSERT_NO_FATAL_FAILURE(StartRoundWith(320, 600));
  // A round draws a new hand every frame.
  std::set<int> hands;
  for (int i = 0; i < 8; ++i) hands.insert(HandShown(session.Screenshot(window)));
  EXPECT_GE(hands.size(), 2u);

  // The frame of the click stays while the result sound plays; the shortest lasts 0.73 s.
  const auto pressed = Clock::now();
  session.MouseDown(window, 492, 690);
  const Image first = session.Screenshot(window);
  int shots = 0;
  bool frozen = true;
  while (frozen && Clock::now() - pressed < 600ms) {
    frozen = session.Screenshot(window).rgb == first.rgb;
    ++shots;
  }
  session.MouseUp();
  EXPECT_TRUE(frozen) << "the screen changed while the result sound played";
  EXPECT_GT(shots, 0) << "too slow to look twice while the sound played";
  EXPECT_TRUE(IsRound(first));
  // Then the game goes on: the title after a loss, or the round drawing hands again.
  const bool goesOn = desktop::WaitUntil(
      [&] {
        const Image shot = session.Screenshot(window);
        return IsTitle(shot) || (IsRound(shot) && shot.rgb != first.rgb);
      },
      4s);
  EXPECT_TRUE(goesOn);
}

TEST_F(DesktopTest, EscapeEndsTheGameWithStatus255AndNoFileWritten) {
  ASSERT_NO_FATAL_FAILURE(Start());
  WaitForTitle();
  session.HoldEscape(window);
  EXPECT_EQ(session.WaitForExit(game, 5s), 255);
  std::set<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(session.GameFolder())) {
    left.insert(entry.path().filename().string());
  }
  EXPECT_EQ(left, std::set<std::string>{"DATA"});
}

TEST_F(DesktopTest, ClosingTheWindowEndsTheGameWithStatus255) {
  ASSERT_NO_FATAL_FAILURE(Start());
  WaitForTitle();
  session.Run(std::string(POMURIKA_CLOSE_WINDOW) + " " + window);
  EXPECT_EQ(session.WaitForExit(game, 5s), 255);
}

TEST_F(DesktopTest, SecondCopyEndsAtOnceWithStatus255) {
  ASSERT_NO_FATAL_FAILURE(Start());
  WaitForTitle();
  const pid_t second = session.StartGame();
  EXPECT_EQ(session.WaitForExit(second, 3s), 255);
  EXPECT_TRUE(session.Running(game));
}

TEST_F(DesktopTest, MissingComputerRockEndsTheGameRightAfterItsWindowAppears) {
  std::filesystem::remove(session.GameFolder() / "DATA" / "ぐー.png");
  const auto started = Clock::now();
  game = session.StartGame();
  EXPECT_EQ(session.WaitForExit(game, 10s), 255);
  EXPECT_LT(Clock::now() - started, 3s);
}

TEST_F(DesktopTest, MissingTitlePictureLeavesTheGameRunning) {
  std::filesystem::remove(session.GameFolder() / "DATA" / "タイトル0.png");
  ASSERT_NO_FATAL_FAILURE(Start());
  Image shot;
  const bool bandOnBlack = desktop::WaitUntil(
      [&] {
        shot = session.Screenshot(window);
        if (shot.width != 640) return false;
        const Rgb centre = shot.At(320, 540);  // inside the band at any width
        return centre != Rgb{0, 0, 0} && shot.At(320, 300) == Rgb{0, 0, 0};
      },
      10s);
  EXPECT_TRUE(bandOnBlack) << "no band on a black title";
  EXPECT_TRUE(session.Running(game));
  session.HoldEscape(window);
  EXPECT_EQ(session.WaitForExit(game, 5s), 255);
}

// DATA.DXA stands for the DATA folder: with no folder beside it, the game shows the same
// pixels. A mask entry inside the archive (the rock button's own alpha, with a square cut out
// of its middle) is applied as a loose mask file would be.
TEST_F(DesktopTest, GameRunsFromDataDxaWithTheSamePixels) {
  const auto [looseTitle, looseRound] = TitleAndRound();
  ASSERT_FALSE(HasFatalFailure());

  const std::filesystem::path folder = session.GameFolder();
  session.Run("convert " + (folder / "DATA" / "ぐーぼたん.png").string() +
              " -alpha extract -fill black -draw 'rectangle 38,38 57,57' PNG24:" +
              (folder / "mask.png").string());
  WriterItem mask;
  ASSERT_TRUE(Utf8ToSjis("ぐーぼたん_a.png", &mask.path));
  mask.data = ReadFile(folder / "mask.png");
  ASSERT_FALSE(mask.data.empty()) << "no mask made";
  mask.compress = true;
  std::filesystem::remove(folder / "mask.png");
  std::filesystem::remove_all(folder / "DATA");
  ASSERT_NO_FATAL_FAILURE(PackData(folder / "DATA.DXA", true, "", {mask}));

  const auto [title, round] = TitleAndRound();
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_TRUE(SameRows(title, looseTitle, 0, kBandTopRow));
  EXPECT_TRUE(SameRows(title, looseTitle, kBandBottomRow, 800));
  // The buttons' rows, the square cut out by the mask aside; there the back screen shows.
  EXPECT_TRUE(SameRows(round, looseRound, 640, 737, 138, 678, 158, 698));
  EXPECT_EQ(round.At(147, 687), (Rgb{0, 0, 0}));
  EXPECT_NE(looseRound.At(147, 687), (Rgb{0, 0, 0}));
}

// The game's folder may have any name and lie at any depth: where its path has no Shift-JIS
// form or is too long for the reader's paths, DATA.DXA beside the game still stands for DATA.
TEST_F(DesktopTest, GameRunsFromDataDxaInAFolderOfAnyNameAndDepth) {
  const Image loose = TitleScreen();
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_NO_FATAL_FAILURE(PackData(session.GameFolder() / "DATA.DXA", false, ""));
  std::filesystem::remove_all(session.GameFolder() / "DATA");

  const std::string deep =
      std::string(90, 'p') + "/" + std::string(90, 'q') + "/" + std::string(90, 'r');
  // A video-game emoji among them; the deep path makes the game's folder over 300 bytes long.
  const std::string places[] = {"josé", "한국", "\xf0\x9f\x8e\xae", deep};
  for (const std::string& place : places) {
    SCOPED_TRACE(place.substr(0, 20));
    session.MoveGameFolder(place);
    ASSERT_TRUE(std::filesystem::exists(session.GameFolder() / "DATA.DXA"));
    if (place == deep) {
      ASSERT_GT(session.GameFolder().string().size(), 300u);
    }
    const Image shot = TitleScreen();
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_TRUE(SameRows(shot, loose, 0, kBandTopRow));
    EXPECT_TRUE(SameRows(shot, loose, kBandBottomRow, 800));
  }
}

// Twin folders whose names differ only in case, each with a DATA.DXA of its own: the game shows
// the title of the one it runs in, though the reader upper-cases its paths.
TEST_F(DesktopTest, CaseTwinFoldersEachShowTheirOwnTitle) {
  const std::filesystem::path folder = session.GameFolder();
  // The twin's title is the picture negated.
  session.Run("convert " + (folder / "DATA" / "タイトル0.png").string() +
              " -negate PNG24:" + (folder / "negated.png").string());
  WriterItem negatedTitle;
  ASSERT_TRUE(Utf8ToSjis("タイトル0.png", &negatedTitle.path));
  negatedTitle.data = ReadFile(folder / "negated.png");
  ASSERT_FALSE(negatedTitle.data.empty()) << "no negated title made";
  Image negated = title;
  for (std::uint8_t& v : negated.rgb) v = static_cast<std::uint8_t>(255 - v);
  std::filesystem::remove(folder / "negated.png");
  std::filesystem::remove_all(folder / "DATA");
  ASSERT_NO_FATAL_FAILURE(PackData(folder / "DATA.DXA", false, ""));
  session.MoveGameFolder("twins/game");
  const std::filesystem::path twin = session.GameFolder().parent_path() / "Game";
  std::filesystem::create_directory(twin);
  ASSERT_NO_FATAL_FAILURE(PackData(twin / "DATA.DXA", false, "タイトル0.png", {negatedTitle}));

  for (const std::string name : {"game", "Game"}) {
    SCOPED_TRACE(name);
    session.UseGameFolder("twins/" + name);
    const Image& own = name == "game" ? title : negated;
    const Image& other = name == "game" ? negated : title;
    Start();
    ASSERT_FALSE(HasFatalFailure());
    Image shot;
    const auto shows = [&](const Image& picture) {
      return Match(shot, picture, 0, 0, 0, 0, 640, kBandTopRow) > 0.95;
    };
    desktop::WaitUntil(
        [&] {
          shot = session.Screenshot(window);
          return shows(own) || shows(other) || !session.Running(game);
        },
        10s);
    EXPECT_TRUE(shows(own)) << "not its own title";
    EXPECT_FALSE(shows(other));
    session.HoldEscape(window);
    EXPECT_EQ(session.WaitForExit(game, 5s), 255);
  }
}

// Once DATA.DXA stands for DATA, a file it lacks is missing, loose file or not.
TEST_F(DesktopTest, DataDxaWithoutTheComputerRockEndsTheGameDespiteTheLooseFile) {
  ASSERT_NO_FATAL_FAILURE(PackData(session.GameFolder() / "DATA.DXA", false, "ぐー.png"));
  ASSERT_TRUE(std::filesystem::exists(session.GameFolder() / "DATA" / "ぐー.png"));
  const auto started = Clock::now();
  game = session.StartGame();
  EXPECT_EQ(session.WaitForExit(game, 10s), 255);
  EXPECT_LT(Clock::now() - started, 3s);
}

}  // namespace
