// Windows-style Shift-JIS paths onto the Linux file system: drive Z: is the Linux root, and
// a current directory without a Z: form that fits is shown on a letter given to a folder
// on its path.
#include "host/path_map.h"

#include <dirent.h>
#include <pthread.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <mutex>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "host/sjis.h"

namespace {

bool Exists(const std::string& path) {
  struct stat info;
  return lstat(path.c_str(), &info) == 0;
}

bool LinuxCurrentDirectory(std::string* path) {
  std::vector<char> buffer(4096);
  while (getcwd(buffer.data(), buffer.size()) == nullptr) {
    if (errno != ERANGE) return false;
    buffer.resize(buffer.size() * 2);
  }
  *path = buffer.data();
  return true;
}

// The components of a Linux path (UTF-8).
std::vector<std::string> SplitLinuxPath(const std::string& path) {
  std::vector<std::string> parts;
  size_t position = 0;
  while (position < path.size()) {
    while (position < path.size() && path[position] == '/') ++position;
    if (position == path.size()) break;
    size_t end = path.find('/', position);
    if (end == std::string::npos) end = path.size();
    parts.push_back(path.substr(position, end - position));
    position = end;
  }
  return parts;
}

std::string JoinLinuxPath(const std::vector<std::string>& parts) {
  std::string path;
  for (const std::string& part : parts) path += "/" + part;
  return path;
}

// "X:" and the names from `from` on, each after a backslash, in Shift-JIS ("X:\" for none).
// false when a name has no Shift-JIS form, or holds a backslash, which would read as a
// separator on the way back, or when the whole would be longer than `longest`.
bool WindowsForm(char drive, const std::vector<std::string>& parts, size_t from, size_t longest,
                 std::string* sjisPath) {
  std::string result{drive, ':'};
  for (size_t i = from; i < parts.size(); ++i) {
    if (parts[i].find('\\') != std::string::npos) return false;
    std::string name;
    if (!Utf8ToSjis(parts[i], &name)) return false;
    result += "\\" + name;
    if (result.size() > longest) return false;
  }
  if (result.size() == 2) result += "\\";
  *sjisPath = std::move(result);
  return true;
}

// The folder that a new drive letter goes to when the folder `parts` needs one, as the number
// of its leading names: the highest one from which the folder's Windows form still fits, so
// that ".." from the folder works as on Z:, but none above a name that has no Shift-JIS form
// (or holds a backslash), which no drive above that name could show.
size_t NewRootDepth(const std::vector<std::string>& parts) {
  size_t depth = parts.size();  // the folder itself, shown as "X:\", always fits
  size_t length = 2;            // "X:"
  std::string name;
  while (depth > 1) {  // the Linux root is Z:'s
    const std::string& part = parts[depth - 1];
    if (part.find('\\') != std::string::npos || !Utf8ToSjis(part, &name)) break;
    length += 1 + name.size();
    if (length > kLongestWindowsFolder) break;
    --depth;
  }
  return depth;
}

// Where a folder stands on the drives.
struct Placement {
  char drive = 'Z';
  std::string root;                // the drive's Linux folder; "" for the Linux root
  std::vector<std::string> below;  // the names from the drive's root down to the folder
  std::string windows;             // X:\... in Shift-JIS
};

// The drive letters: Z: is the Linux root; Y: down to D: are given, one each, to a folder on
// the path of a current directory that no drive given so far shows in a form that fits. A
// letter keeps its folder for the rest of the run, as a substituted drive does, even when the
// folder goes: the reader keeps archives open, and its last archive, under the paths that it
// built on the letter, so a letter that named a second folder would serve the first one's data.
class DriveTable {
 public:
  DriveTable() {
    used_['Z' - 'A'] = true;
    pthread_atfork([] { Instance().mutex_.lock(); }, [] { Instance().mutex_.unlock(); },
                   [] { Instance().mutex_.unlock(); });
  }

  static DriveTable& Instance() {
    static DriveTable* table = new DriveTable;  // never destroyed: used up to exit
    return *table;
  }

  // Places the Linux folder (an absolute path), giving a new letter to it or to a folder above
  // it when no drive shows it in a form that fits. false when every letter is taken.
  bool Place(const std::string& folder, Placement* placement) {
    std::lock_guard<std::mutex> lock(mutex_);
    // The same folder on the same current drive is placed the same way: its form is kept.
    if (lastValid_ && folder == lastFolder_ && current_ == last_.drive) {
      *placement = last_;
      return true;
    }
    const std::vector<std::string> parts = SplitLinuxPath(folder);
    Placement result;
    // Else the nearest drive whose folder lies above it. One farther up would show the same
    // names and more, so where the nearest has no form that fits, none has.
    bool placed = TryDrive('Z', parts, &result) || TryDrive(current_, parts, &result) ||
                  TryDrive(NearestAbove(parts), parts, &result);
    if (!placed) {
      char drive = kFirstOwnDrive;
      while (drive >= kLastOwnDrive && used_[drive - 'A']) --drive;
      if (drive < kLastOwnDrive) return false;
      used_[drive - 'A'] = true;
      roots_[drive - 'A'].assign(parts.begin(),
                                 parts.begin() + static_cast<std::ptrdiff_t>(NewRootDepth(parts)));
      placed = TryDrive(drive, parts, &result);
    }
    current_ = result.drive;
    lastFolder_ = folder;
    last_ = result;
    lastValid_ = placed;
    *placement = std::move(result);
    return placed;
  }

  // The Linux folder of a drive ("" for the Linux root); false when the letter stands for none.
  bool Root(char drive, std::string* root) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (drive < 'A' || drive > 'Z' || !used_[drive - 'A']) return false;
    *root = JoinLinuxPath(roots_[drive - 'A']);
    return true;
  }

  void SetCurrent(char drive) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (drive >= 'A' && drive <= 'Z' && used_[drive - 'A']) current_ = drive;
  }

 private:
  static constexpr char kFirstOwnDrive = 'Y';
  static constexpr char kLastOwnDrive = 'D';  // A: to C: are left to what Windows puts there

  // Whether the drive's folder is the folder given or lies above it.
  bool Holds(char drive, const std::vector<std::string>& parts) const {
    const std::vector<std::string>& root = roots_[drive - 'A'];
    return used_[drive - 'A'] && root.size() <= parts.size() &&
           std::equal(root.begin(), root.end(), parts.begin());
  }

  // Of the own drives whose folders hold the folder given, the one with the deepest folder;
  // 0 for none.
  char NearestAbove(const std::vector<std::string>& parts) const {
    char nearest = 0;
    for (char drive = kFirstOwnDrive; drive >= kLastOwnDrive; --drive) {
      if (!Holds(drive, parts)) continue;
      if (nearest == 0 || roots_[drive - 'A'].size() > roots_[nearest - 'A'].size()) {
        nearest = drive;
      }
    }
    return nearest;
  }

  // false for a drive that does not hold the folder (0 holds none).
  bool TryDrive(char drive, const std::vector<std::string>& parts, Placement* placement) const {
    if (drive == 0 || !Holds(drive, parts)) return false;
    const std::vector<std::string>& root = roots_[drive - 'A'];
    if (!WindowsForm(drive, parts, root.size(), kLongestWindowsFolder, &placement->windows)) {
      return false;
    }
    placement->drive = drive;
    placement->root = JoinLinuxPath(root);
    placement->below.assign(parts.begin() + static_cast<std::ptrdiff_t>(root.size()), parts.end());
    return true;
  }

  std::mutex mutex_;
  bool used_[26] = {};
  std::vector<std::string> roots_[26];  // by letter; Z:'s is empty, the Linux root
  char current_ = 'Z';                  // the drive the current directory was last set or shown on
  bool lastValid_ = false;
  std::string lastFolder_;
  Placement last_;
};

// Where the current directory (its Linux path in folder, "" when unreadable) stands. false
// when it cannot be read, or shown on any drive as every letter is taken: GetCurrentDirectoryA
// then fails, and so does every path that starts from it, rather than name a place that the
// reader's full paths could not.
bool PlaceCurrentDirectory(Placement* placement, std::string* folder) {
  if (!LinuxCurrentDirectory(folder)) {
    folder->clear();
    return false;
  }
  return DriveTable::Instance().Place(*folder, placement);
}

// Appends the Shift-JIS components of text to parts, resolving "." and ".." by name
// as Windows does (".." never climbs above the root). false on bytes that are no Shift-JIS.
bool AppendComponents(const unsigned char* text, std::vector<std::string>* parts) {
  const unsigned char* p = text;
  while (*p != 0) {
    const unsigned char* start = p;
    while (*p != 0 && !IsPathSeparator(*p)) {
      if (IsSjisLeadByte(*p)) {
        if (p[1] == 0) return false;
        ++p;
      }
      ++p;
    }
    std::string component(reinterpret_cast<const char*>(start), p - start);
    if (*p != 0) ++p;
    if (component.empty() || component == ".") continue;
    if (component == "..") {
      if (!parts->empty()) parts->pop_back();
      continue;
    }
    std::string utf8;
    if (!SjisToUtf8(component, &utf8)) return false;
    parts->push_back(std::move(utf8));
  }
  return true;
}

char FoldChar(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string FoldCase(const std::string& name) {
  std::string folded = name;
  for (char& c : folded) c = FoldChar(c);
  return folded;
}

// Whether name equals the length bytes at text without regard to ASCII case.
bool EqualWithoutCase(const std::string& name, const char* text, size_t length) {
  return name.size() == length && std::equal(name.begin(), name.end(), text, [](char x, char y) {
           return FoldChar(x) == FoldChar(y);
         });
}

// The leading components of parts (below the drive's folder root) that equal, without regard
// to ASCII case, the leading names of the current directory's Linux path on that drive are
// replaced by those names; how many were. The reader upper-cases its full paths, so the folder
// that the process is in, and each folder above it, must be reached as it is, not through a
// twin beside it whose name differs in case only (which anyone may make in a shared folder).
size_t TakeCurrentNames(const std::string& root, const std::string& current,
                        std::vector<std::string>* parts) {
  if (current.empty() || current.compare(0, root.size(), root) != 0 ||
      (current.size() > root.size() && current[root.size()] != '/')) {
    return 0;  // unread, or not on this drive
  }
  size_t n = 0;
  for (size_t position = root.size(); n < parts->size(); ++n) {
    while (position < current.size() && current[position] == '/') ++position;
    if (position == current.size()) break;
    const size_t end = std::min(current.find('/', position), current.size());
    if (!EqualWithoutCase((*parts)[n], current.data() + position, end - position)) break;
    (*parts)[n].assign(current, position, end - position);
    position = end;
  }
  return n;
}

// The names of one folder, as on disk and by their case-folded form.
struct Listing {
  std::unordered_set<std::string> names;
  // The smallest name of each folded form, so the answer does not depend on the directory order.
  std::unordered_map<std::string, std::string> byFoldedName;
};

bool ReadListing(const std::string& folder, Listing* listing) {
  DIR* dir = opendir(folder.empty() ? "/" : folder.c_str());
  if (dir == nullptr) return false;
  while (dirent* entry = readdir(dir)) {
    const char* name = entry->d_name;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
    listing->names.emplace(name);
    auto [it, added] = listing->byFoldedName.emplace(FoldCase(name), name);
    if (!added && std::strcmp(name, it->second.c_str()) < 0) it->second = name;
  }
  closedir(dir);
  return true;
}

// Folder listings, kept while an inotify watch shows their folder unchanged. A miss
// (a name that is not there, as every archive probe of a game without archives is)
// then costs one read of the event queue instead of a scan of the folder: changes are
// queued by the call that makes them, so a new or renamed file is seen at once.
// Without inotify every lookup reads its folder afresh.
class ListingCache {
 public:
  ListingCache() {
    pthread_atfork([] { Instance().mutex_.lock(); }, [] { Instance().mutex_.unlock(); },
                   [] {
                     // The child must not share the parent's event queue.
                     ListingCache& cache = Instance();
                     cache.mutex_.unlock();
                     cache.Reset();
                   });
  }

  static ListingCache& Instance() {
    static ListingCache* cache = new ListingCache;  // never destroyed: used up to exit
    return *cache;
  }

  std::mutex& mutex() { return mutex_; }

  // Takes the queued changes; a changed folder is read again at its next use.
  void TakeChanges() {
    if (queue_ < 0) return;
    alignas(inotify_event) char buffer[8192];
    for (;;) {
      const ssize_t got = read(queue_, buffer, sizeof buffer);
      if (got <= 0) {
        if (got < 0 && errno == EINTR) continue;
        return;
      }
      for (ssize_t at = 0; at < got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        if (event->mask & IN_Q_OVERFLOW) {
          Reset();
          return;
        }
        Changed(event->wd, event->len > 0 ? event->name : nullptr);
      }
    }
  }

  // The listing of folder ("" is the root), or nullptr when the folder cannot be read.
  // Valid until the next call.
  const Listing* Get(const std::string& folder) {
    auto found = folders_.find(folder);
    if (found != folders_.end()) return &found->second.listing;
    if (folders_.size() >= kMostFolders) Reset();
    if (!ready_) Start();
    // Watch first, then read: a change during the read is still queued.
    int watch = -1;
    if (queue_ >= 0) {
      watch = inotify_add_watch(queue_, folder.empty() ? "/" : folder.c_str(), kWatchedChanges);
    }
    Listing listing;
    ++reads_[folder.empty() ? "/" : folder];
    if (!ReadListing(folder, &listing)) return nullptr;
    if (watch < 0 || listing.names.size() > kMostNames) {
      scratch_ = std::move(listing);
      return &scratch_;
    }
    std::vector<std::string>& paths = watched_[watch];
    if (std::find(paths.begin(), paths.end(), folder) == paths.end()) paths.push_back(folder);
    return &folders_.emplace(folder, Folder{watch, std::move(listing)}).first->second.listing;
  }

  // Whether the listing of folder ("" is the root) is kept; it is current after TakeChanges.
  bool Holds(const std::string& folder) const { return folders_.count(folder) != 0; }

  long long reads(const std::string& folder) const {
    auto found = reads_.find(folder);
    return found == reads_.end() ? 0 : found->second;
  }

 private:
  static constexpr size_t kMostFolders = 256;
  static constexpr size_t kMostNames = 200000;  // a larger folder is read at each use instead
  static constexpr uint32_t kWatchedChanges = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                              IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

  struct Folder {
    int watch;
    Listing listing;
  };

  void Start() {
    ready_ = true;
    queue_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  }

  // Forgets everything; the watches go with the queue.
  void Reset() {
    if (queue_ >= 0) close(queue_);
    queue_ = -1;
    ready_ = false;
    folders_.clear();
    watched_.clear();
  }

  // A change in a watched folder: its listing is stale, and so is every folder reached
  // through the changed name (a folder or a link to one may now be another). Without
  // a name (the folder itself went, or its watch ended) the folder and all below it go.
  void Changed(int watch, const char* name) {
    auto found = watched_.find(watch);
    if (found == watched_.end()) return;
    std::vector<std::string> paths = std::move(found->second);
    watched_.erase(found);
    for (const std::string& folder : paths) {
      folders_.erase(folder);
      ForgetBelow(name != nullptr ? folder + "/" + name : folder);
    }
  }

  void ForgetBelow(const std::string& top) {
    for (auto it = folders_.begin(); it != folders_.end();) {
      const std::string& path = it->first;
      const bool below =
          top.empty() || (path.size() >= top.size() && path.compare(0, top.size(), top) == 0 &&
                          (path.size() == top.size() || path[top.size()] == '/'));
      it = below ? folders_.erase(it) : std::next(it);
    }
  }

  std::mutex mutex_;
  bool ready_ = false;
  int queue_ = -1;
  std::unordered_map<std::string, Folder> folders_;            // by Linux path, "" the root
  std::unordered_map<int, std::vector<std::string>> watched_;  // one watch may serve two paths
  Listing scratch_;
  std::unordered_map<std::string, long long> reads_;  // by folder, for tests
};

}  // namespace

bool MapWindowsPath(const char* sjisPath, std::string* linuxPath) {
  MappedPath mapped;
  if (!MapWindowsPath(sjisPath, &mapped)) return false;
  *linuxPath = std::move(mapped.linuxPath);
  return true;
}

bool MapWindowsPath(const char* sjisPath, std::string* linuxPath, bool* missing) {
  MappedPath mapped;
  if (!MapWindowsPath(sjisPath, &mapped)) return false;
  *linuxPath = std::move(mapped.linuxPath);
  *missing = mapped.missing;
  return true;
}

bool MapWindowsPath(const char* sjisPath, MappedPath* mapped) {
  if (sjisPath == nullptr || sjisPath[0] == 0) return false;
  auto* p = reinterpret_cast<const unsigned char*>(sjisPath);
  if (IsPathSeparator(p[0]) && IsPathSeparator(p[1])) return false;  // UNC: no such place on Linux

  // The drive and the names below its root that the path starts from.
  char drive = 'Z';
  std::string root;  // the drive's Linux folder, "" for the Linux root
  std::vector<std::string> parts;
  std::string current;  // the Linux current directory, once read
  Placement here;
  if (p[1] == ':') {
    drive = static_cast<char>(p[0] >= 'a' && p[0] <= 'z' ? p[0] - 'a' + 'A' : p[0]);
    if (!DriveTable::Instance().Root(drive, &root)) return false;
    p += 2;
    if (IsPathSeparator(*p)) {
      ++p;
      LinuxCurrentDirectory(&current);
    } else {
      // X:NAME: from the current directory when it is on X:, else from X:'s root; which of
      // the two is unknown while the current directory stands on no drive.
      if (!PlaceCurrentDirectory(&here, &current)) return false;
      if (here.drive == drive) parts = std::move(here.below);
    }
  } else {
    // Relative, or from the root of the current directory's drive.
    if (!PlaceCurrentDirectory(&here, &current)) return false;
    drive = here.drive;
    root = std::move(here.root);
    if (IsPathSeparator(p[0])) {
      ++p;
    } else {
      parts = std::move(here.below);
    }
  }
  if (!AppendComponents(p, &parts)) return false;
  const size_t known = TakeCurrentNames(root, current, &parts);

  ListingCache& cache = ListingCache::Instance();
  std::lock_guard<std::mutex> lock(cache.mutex());
  cache.TakeChanges();
  mapped->drive = drive;
  mapped->driveRoot = parts.empty();

  // Where the last name's folder has no listing kept, a path that exists as written needs
  // none: one system call, and the folders on its way do not enter the cache, which a tree
  // of many folders would otherwise churn. Misses, and paths in folders that a miss has
  // listed already, are answered from the listings.
  std::string exact = root + JoinLinuxPath(parts);
  const std::string parent = exact.substr(0, exact.rfind('/'));
  if (!exact.empty() && !cache.Holds(parent) && Exists(exact)) {
    mapped->missing = false;
    mapped->linuxPath = std::move(exact);
    return true;
  }

  // Below the current directory's own names, each component as written when its folder holds
  // it, else the smallest name that equals it without regard to ASCII case; from the first one
  // missing on, the rest as written. The drive's own folder is taken as it stands.
  std::string resolved = root;
  size_t i = 0;
  for (; i < known; ++i) resolved += "/" + parts[i];
  for (; i < parts.size(); ++i) {
    const std::string& part = parts[i];
    if (const Listing* listing = cache.Get(resolved)) {
      if (listing->names.count(part) != 0) {
        resolved += "/" + part;
        continue;
      }
      auto found = listing->byFoldedName.find(FoldCase(part));
      if (found == listing->byFoldedName.end()) break;
      resolved += "/" + found->second;
    } else {
      // A folder that cannot be listed may still let a name be reached.
      if (!Exists(resolved + "/" + part)) break;
      resolved += "/" + part;
    }
  }
  // A path that ends within the known names has not been looked at yet.
  mapped->missing =
      i < parts.size() || (known == parts.size() && !Exists(resolved.empty() ? "/" : resolved));
  for (; i < parts.size(); ++i) resolved += "/" + parts[i];  // missing: kept as written
  mapped->linuxPath = resolved.empty() ? "/" : std::move(resolved);
  return true;
}

bool CurrentDirectoryToWindows(std::string* sjisPath) {
  std::string folder;
  Placement placement;
  if (!LinuxCurrentDirectory(&folder) || !DriveTable::Instance().Place(folder, &placement)) {
    return false;
  }
  *sjisPath = std::move(placement.windows);
  return true;
}

void SetCurrentDrive(char drive) {
  DriveTable::Instance().SetCurrent(drive);
}

long long PathMapFolderReads(const std::string& linuxFolder) {
  ListingCache& cache = ListingCache::Instance();
  std::lock_guard<std::mutex> lock(cache.mutex());
  return cache.reads(linuxFolder);
}

bool LinuxPathToWindows(const std::string& linuxPath, std::string* sjisPath) {
  if (linuxPath.empty() || linuxPath[0] != '/') return false;
  return WindowsForm('Z', SplitLinuxPath(linuxPath), 0, std::string::npos, sjisPath);
}
