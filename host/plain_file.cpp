// Plain files: read directly on the caller's thread, or by a reader thread of their own.
// The caller's side keeps the position and the end flag and learns the size at the
// open, so a posted read knows at once how much it will deliver.
#include "host/plain_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "host/path_map.h"

namespace {

constexpr size_t kReadAheadBytes = 128 * 1024;

std::atomic<int> openFiles{0};  // PlainFile objects alive; read by PlainFileOpenCount
void (*postHook)(PlainFile* file) = nullptr;
void (*openHook)(const char* target) = nullptr;

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// Reads bytes at offset until they are all there or the file ends; -1 on an error.
long long ReadFully(int fd, void* buffer, size_t bytes, long long offset) {
  size_t done = 0;
  while (done < bytes) {
    ssize_t got = pread(fd, static_cast<char*>(buffer) + done, bytes - done, offset + done);
    if (got < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (got == 0) break;
    done += static_cast<size_t>(got);
  }
  return static_cast<long long>(done);
}

// One thread that carries out a file's reads in the order they were posted. It starts
// with the first read posted: a file whose reads are all waited for is read on the
// caller's thread (ReadNow) and never pays for a thread at all.
class ReaderThread {
 public:
  ReaderThread(int fd, bool readAhead) : fd_(fd) {
    if (readAhead) cache_.resize(kReadAheadBytes);
  }

  // Finishes every posted read, then ends the thread.
  ~ReaderThread() {
    if (!thread_.joinable()) return;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
      held_ = false;
    }
    wake_.notify_all();
    thread_.join();
  }

  ReaderThread(const ReaderThread&) = delete;
  ReaderThread& operator=(const ReaderThread&) = delete;

  // Queues a read and returns its ticket at once. delivered (may be null) receives the
  // read's result when it completes, before the file reports idle.
  unsigned long long Post(void* buffer, long long offset, size_t bytes,
                          long long* delivered = nullptr) {
    unsigned long long ticket;
    if (!Start()) {
      // No thread to be had: the read is done here, and is complete when Post returns.
      const long long result = ReadAt(Command{buffer, offset, bytes, delivered});
      if (delivered != nullptr) *delivered = result;
      std::lock_guard<std::mutex> lock(mutex_);
      lastResult_ = result;
      ++completed_;
      return ++posted_;
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      pending_.fetch_add(1, std::memory_order_relaxed);
      queue_.push_back(Command{buffer, offset, bytes, delivered});
      ticket = ++posted_;
    }
    wake_.notify_all();
    return ticket;
  }

  // Reads and waits: the bytes read, or -1. With nothing pending and the thread not held,
  // the read runs right here: the thread sits waiting for a command that only this caller
  // can post, so it cannot touch the read-ahead meanwhile, and a hand-over would cost two
  // thread wake-ups for nothing.
  long long ReadNow(void* buffer, long long offset, size_t bytes) {
    bool here;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      here = pending_.load(std::memory_order_relaxed) == 0 && !held_;
    }
    if (here) return ReadAt(Command{buffer, offset, bytes, nullptr});
    return Wait(Post(buffer, offset, bytes));
  }

  // Waits for the read with this ticket; the bytes it read, or -1.
  long long Wait(unsigned long long ticket) {
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, [&] { return completed_ >= ticket; });
    return lastResult_;
  }

  // Acquire pairs with the release after each read, so the bytes are visible once idle.
  bool Idle() const { return pending_.load(std::memory_order_acquire) == 0; }

  // Notifies under the lock: a file closed as soon as the released read ends is then never
  // touched by this call afterwards.
  void Hold(bool hold) {
    std::lock_guard<std::mutex> lock(mutex_);
    held_ = hold;
    wake_.notify_all();
  }

 private:
  // Only the caller's thread posts, so only it starts the thread.
  bool Start() {
    if (thread_.joinable()) return true;
    try {
      thread_ = std::thread([this] { Run(); });
    } catch (const std::system_error&) {
      return false;
    }
    return true;
  }

  struct Command {
    void* buffer;
    long long offset;
    size_t bytes;
    long long* delivered;  // the poster's, or null
  };

  void Run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      wake_.wait(lock,
                 [&] { return (!held_ && !queue_.empty()) || (stopping_ && queue_.empty()); });
      if (queue_.empty()) return;
      Command command = queue_.front();
      queue_.pop_front();
      lock.unlock();
      long long result = ReadAt(command);
      lock.lock();
      if (command.delivered != nullptr) *command.delivered = result;
      lastResult_ = result;
      ++completed_;
      pending_.fetch_sub(1, std::memory_order_release);
      done_.notify_all();
    }
  }

  long long ReadAt(const Command& command) {
    if (cache_.empty() || command.bytes >= cache_.size()) {
      return ReadFully(fd_, command.buffer, command.bytes, command.offset);
    }
    long long cacheEnd = cacheStart_ + static_cast<long long>(cacheLength_);
    bool covered = command.offset >= cacheStart_ &&
                   command.offset + static_cast<long long>(command.bytes) <= cacheEnd;
    if (!covered) {
      long long got = ReadFully(fd_, cache_.data(), cache_.size(), command.offset);
      cacheStart_ = command.offset;
      cacheLength_ = got < 0 ? 0 : static_cast<size_t>(got);
      if (got < 0) return -1;
      cacheEnd = cacheStart_ + static_cast<long long>(cacheLength_);
    }
    size_t bytes = static_cast<size_t>(
        std::min<long long>(static_cast<long long>(command.bytes), cacheEnd - command.offset));
    std::memcpy(command.buffer, cache_.data() + (command.offset - cacheStart_), bytes);
    return static_cast<long long>(bytes);
  }

  const int fd_;
  std::vector<unsigned char> cache_;  // read-ahead window; empty without a cache
  long long cacheStart_ = 0;
  size_t cacheLength_ = 0;

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable done_;
  std::deque<Command> queue_;
  bool stopping_ = false;
  bool held_ = false;
  unsigned long long posted_ = 0;
  unsigned long long completed_ = 0;
  long long lastResult_ = 0;
  std::atomic<int> pending_{0};
  std::thread thread_;  // started by the first Post
};

}  // namespace

struct PlainFile {
  explicit PlainFile(int fd) : descriptor(fd) { openFiles.fetch_add(1); }
  ~PlainFile() { openFiles.fetch_sub(1); }
  PlainFile(const PlainFile&) = delete;
  PlainFile& operator=(const PlainFile&) = delete;

  FileDescriptor descriptor;
  long long size = 0;
  long long position = 0;
  bool atEnd = false;
  bool async = false;
  std::unique_ptr<ReaderThread> reader;  // none in direct mode
};

PlainFile* PlainFileOpen(const char* path, int cache, int /*third*/, int async) {
  std::string target;
  bool missing = false;
  if (!MapWindowsPath(path, &target, &missing) || missing) return nullptr;  // nothing to open
  if (openHook != nullptr) openHook(target.c_str());
  // Non-blocking, so that a FIFO of that name cannot stall the open; it is refused below.
  int fd = open(target.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return nullptr;
  std::unique_ptr<PlainFile> file(new (std::nothrow) PlainFile(fd));
  if (file == nullptr) {
    close(fd);
    return nullptr;
  }
  struct stat info;
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return nullptr;
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  file->size = info.st_size;
  file->async = async != 0;
  if (cache != 0 || async != 0) {
    try {
      file->reader = std::make_unique<ReaderThread>(file->descriptor.get(), cache != 0);
    } catch (const std::exception&) {
      return nullptr;
    }
  }
  return file.release();
}

int PlainFileClose(PlainFile* file) {
  delete file;  // the reader thread finishes its reads before the descriptor closes
  return 0;
}

long long PlainFileTell(PlainFile* file) {
  return file == nullptr ? -1 : file->position;
}

int PlainFileSeek(PlainFile* file, long long offset, int origin) {
  if (file == nullptr) return -1;
  long long base;
  switch (origin) {
    case 0:
      base = 0;
      break;
    case 1:
      base = file->position;
      break;
    case 2:
      base = file->size;
      break;
    default:
      return -1;
  }
  long long target;
  if (__builtin_add_overflow(base, offset, &target) || target < 0) return -1;
  file->position = target;
  file->atEnd = false;
  return 0;
}

namespace {

// The bytes of whole items that a read at the position can have, from the size learnt at
// the open; 0 when none (the end flag is set when not even one item remains).
size_t WholeItemBytes(PlainFile* file, size_t size, size_t count) {
  // Beyond the end (after a seek there) nothing remains, as at the end itself.
  unsigned long long remaining = file->position >= file->size
                                     ? 0
                                     : static_cast<unsigned long long>(file->size - file->position);
  if (remaining / size == 0) {
    file->atEnd = true;
    return 0;
  }
  // No overflow: at most the bytes that remain. count 0 asks for nothing: not the end.
  return static_cast<size_t>(std::min<unsigned long long>(count, remaining / size)) * size;
}

size_t Post(void* buffer, size_t size, size_t count, PlainFile* file, long long* delivered) {
  if (delivered != nullptr) *delivered = 0;
  if (file == nullptr || buffer == nullptr || size == 0) return 0;
  const size_t bytes = WholeItemBytes(file, size, count);
  if (bytes == 0) return 0;

  if (file->reader == nullptr) {
    long long got = ReadFully(file->descriptor.get(), buffer, bytes, file->position);
    if (delivered != nullptr) *delivered = got;
    if (got < 0) return 0;
    file->position += got;
    return static_cast<size_t>(got) / size;
  }
  if (file->async) {
    if (postHook != nullptr) postHook(file);
    file->reader->Post(buffer, file->position, bytes, delivered);
    file->position += static_cast<long long>(bytes);
    return bytes / size;
  }
  long long got = file->reader->ReadNow(buffer, file->position, bytes);
  if (delivered != nullptr) *delivered = got;
  file->position += static_cast<long long>(bytes);
  return got < 0 ? 0 : static_cast<size_t>(got) / size;
}

}  // namespace

size_t PlainFileRead(void* buffer, size_t size, size_t count, PlainFile* file) {
  return Post(buffer, size, count, file, nullptr);
}

size_t PlainFileReadCounted(void* buffer, size_t size, size_t count, PlainFile* file,
                            long long* delivered) {
  return Post(buffer, size, count, file, delivered);
}

long long PlainFileReadWait(void* buffer, size_t size, size_t count, PlainFile* file) {
  if (file == nullptr || buffer == nullptr || size == 0) return 0;
  const size_t bytes = WholeItemBytes(file, size, count);
  if (bytes == 0) return 0;
  const long long got = file->reader == nullptr
                            ? ReadFully(file->descriptor.get(), buffer, bytes, file->position)
                            : file->reader->ReadNow(buffer, file->position, bytes);
  if (got < 0) return -1;
  file->position += got;
  if (static_cast<size_t>(got) < bytes) file->atEnd = true;  // the file shrank since its open
  return got;
}

int PlainFileEof(PlainFile* file) {
  return file != nullptr && file->atEnd ? -1 : 0;
}

int PlainFileIdle(PlainFile* file) {
  return file == nullptr || file->reader == nullptr || file->reader->Idle() ? 1 : 0;
}

long long PlainFileLengthNow(PlainFile* file) {
  struct stat info;
  if (file == nullptr || fstat(file->descriptor.get(), &info) != 0) return -1;
  return info.st_size;
}

int PlainFileTrustedHandle(PlainFile* file, const char* path) {
  std::string target;
  bool missing = false;
  if (file == nullptr || !MapWindowsPath(path, &target, &missing) || missing) return 0;
  const uid_t user = geteuid();
  const auto ownedWell = [user](const struct stat& s) { return s.st_uid == user || s.st_uid == 0; };
  struct stat opened;
  if (fstat(file->descriptor.get(), &opened) != 0 || !S_ISREG(opened.st_mode) ||
      !ownedWell(opened) || (opened.st_mode & S_IWOTH) != 0)
    return 0;
  // Looked at after the open: whatever the path held before it, the path must now lead to the
  // file that was opened, so a file or link put there in between, or since, shows.
  struct stat named;
  if (lstat(target.c_str(), &named) != 0) return 0;
  // Only a link needs a second look, at the file it leads to.
  if (S_ISLNK(named.st_mode) && (!ownedWell(named) || stat(target.c_str(), &named) != 0)) return 0;
  return named.st_dev == opened.st_dev && named.st_ino == opened.st_ino ? 1 : 0;
}

void PlainFileHoldReader(PlainFile* file, int hold) {
  if (file != nullptr && file->reader != nullptr) file->reader->Hold(hold != 0);
}

void PlainFileSetPostHook(void (*hook)(PlainFile* file)) {
  postHook = hook;
}

void PlainFileSetOpenHook(void (*hook)(const char* target)) {
  openHook = hook;
}

int PlainFileOpenCount() {
  return openFiles.load();
}
