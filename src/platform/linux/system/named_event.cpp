#include "platform/linux/system/named_event.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

namespace vexolin_lib::platform::linux_backend {
namespace {

constexpr int kOpenAttempts = 16;
constexpr auto kRecreatePause = std::chrono::seconds(1);
// inotify reports the removal of the lock file at once; the look now and then is for a folder
// moved away, which some file systems never report. Each look wakes the waiter.
constexpr auto kFolderCheckPeriod = std::chrono::seconds(10);

// The system's own error number and its text.
SystemError errno_error(int code) {
  return {static_cast<std::uint32_t>(code), std::strerror(code)};
}

// The folder, created when missing; refused unless it is a real folder of this user's that
// nobody else may enter.
Result<std::string, SystemError> private_folder(const std::string& path) {
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return err(errno_error(errno));
  struct stat info;
  if (::lstat(path.c_str(), &info) != 0) return err(errno_error(errno));
  if (!S_ISDIR(info.st_mode) || info.st_uid != ::getuid() || (info.st_mode & 0077) != 0)
    return err(errno_error(EACCES));
  return path;
}

std::string home_folder() {
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  if (const passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_dir) return entry->pw_dir;
  return {};
}

// Whether `fd` is still the file that `path` names: the last holder removes the file, and a
// lock taken on a removed file guards nothing.
bool names_same_file(int fd, const std::string& path) {
  struct stat held, named;
  return ::fstat(fd, &held) == 0 && ::lstat(path.c_str(), &named) == 0 &&
         held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

struct LockedHandle {
  int fd = -1;
  bool others_hold_it = false;
};

// Opens and share-locks the event's lock file. `fresh_generation`: a first holder clears a
// stale mark (the event starts not set); a holder coming back after its folder vanished keeps
// whatever mark a setter made meanwhile.
Result<LockedHandle, SystemError> lock_event(const std::string& folder, const std::string& stem,
                                             bool fresh_generation) {
  const std::string lock_path = folder + "/" + stem + ".lock";
  for (int attempt = 0; attempt < kOpenAttempts; ++attempt) {
    if (auto made = private_folder(folder); !made) return err(made.error());
    const int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
      if (errno == ENOENT) continue;  // the folder went away in between
      return err(errno_error(errno));
    }
    const bool alone = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    if (!alone && ::flock(fd, LOCK_SH) != 0) {
      const int code = errno;
      ::close(fd);
      return err(errno_error(code));
    }
    if (!names_same_file(fd, lock_path)) {
      ::close(fd);
      continue;
    }
    if (alone) {
      if (fresh_generation) ::unlink((folder + "/" + stem + ".set").c_str());
      ::flock(fd, LOCK_SH);
    }
    return LockedHandle{fd, !alone};
  }
  return err(errno_error(EAGAIN));
}

class FileEvent : public NamedEvent {
 public:
  FileEvent(int lock_fd, std::string folder, std::string stem)
      : lock_fd_(lock_fd), folder_(std::move(folder)), stem_(std::move(stem)) {}

  ~FileEvent() override { release(); }

  // The last handle takes the event's files with it, as the last handle of a kernel event
  // takes the event.
  void release() override {
    std::lock_guard<std::mutex> held(mutex_);
    if (released_) return;
    released_ = true;
    if (::flock(lock_fd_, LOCK_EX | LOCK_NB) == 0 && names_same_file(lock_fd_, lock_path())) {
      ::unlink(mark_path().c_str());
      ::unlink(lock_path().c_str());
      ::rmdir(folder_.c_str());  // only when nothing else is left in it
    }
    ::close(lock_fd_);
    lock_fd_ = -1;
  }

  WaitOutcome wait() override {
    const int watch = inotify_init1(IN_CLOEXEC);
    if (watch < 0) return WaitOutcome::failed;
    const WaitOutcome outcome = wait_with(watch);
    ::close(watch);
    return outcome;
  }

  Result<void, SystemError> set() override {
    const int fd = ::open(mark_path().c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return err(errno_error(errno));
    ::close(fd);
    return {};
  }

 private:
  WaitOutcome wait_with(int watch) {
    for (;;) {
      if (inotify_add_watch(watch, folder_.c_str(),
                            IN_CREATE | IN_MOVED_TO | IN_ATTRIB | IN_DELETE | IN_MOVED_FROM |
                                IN_DELETE_SELF | IN_MOVE_SELF) < 0) {
        if (errno != ENOENT || !come_back()) return WaitOutcome::failed;
        continue;
      }
      // Checked after the watch exists, so a mark made in between is not missed.
      while (lock_still_named()) {
        if (is_set()) return WaitOutcome::signalled;
        // Some file systems report a removed folder late or never: look again now and then.
        pollfd ready{watch, POLLIN, 0};
        const int polled = ::poll(
            &ready, 1, static_cast<int>(std::chrono::milliseconds(kFolderCheckPeriod).count()));
        if (polled < 0 && errno == EINTR) continue;
        if (polled < 0) return WaitOutcome::failed;
        if (polled == 0) continue;
        alignas(inotify_event) char buffer[4096];
        const ssize_t n = ::read(watch, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return WaitOutcome::failed;
      }
      // A cleaner removed the folder or the lock: no setter could reach this event any more.
      // The folder and this handle's lock come back, and the watch with them.
      if (is_set()) return WaitOutcome::signalled;
      if (!come_back()) return WaitOutcome::failed;
    }
  }

  bool lock_still_named() {
    std::lock_guard<std::mutex> held(mutex_);
    return names_same_file(lock_fd_, lock_path());
  }

  // Re-creates the folder and takes this handle's lock there again, retrying while the
  // folder cannot be made; false only when the lock cannot be taken at all.
  // A handle let go of never comes back: the files its release removed stay removed.
  bool come_back() {
    for (;;) {
      {
        std::lock_guard<std::mutex> held(mutex_);
        if (released_) return false;
        auto relocked = lock_event(folder_, stem_, false);
        if (relocked) {
          ::close(lock_fd_);
          lock_fd_ = relocked.value().fd;
          return true;
        }
        if (relocked.error().code != ENOENT && relocked.error().code != EACCES) return false;
      }
      std::this_thread::sleep_for(kRecreatePause);
    }
  }

  std::string mark_path() const { return folder_ + "/" + stem_ + ".set"; }
  std::string lock_path() const { return folder_ + "/" + stem_ + ".lock"; }
  bool is_set() const {
    struct stat info;
    return ::lstat(mark_path().c_str(), &info) == 0;
  }

  std::mutex mutex_;  // guards lock_fd_, which a returning watch replaces, and released_
  int lock_fd_;
  bool released_ = false;
  std::string folder_;
  std::string stem_;
};

}  // namespace

namespace {

// Whether `path` is already a private folder of this user's (nothing is made).
bool is_private_folder(const std::string& path) {
  struct stat info;
  return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::getuid() &&
         (info.st_mode & 0077) == 0;
}

// Whether someone holds the event `stem` in `folder`: a holder keeps a shared lock on its file.
bool held_in(const std::string& folder, const std::string& stem) {
  if (!is_private_folder(folder)) return false;
  const int fd = ::open((folder + "/" + stem + ".lock").c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  ::close(fd);
  return held;
}

std::string tmp_folder() {
  return "/tmp/vexolin-" + std::to_string(::getuid());
}

std::string home_cache() {
  const std::string home = home_folder();
  return home.empty() ? std::string() : home + "/.cache";
}

// The session's runtime folder, when it is one this user can make the event's folder in; a
// file, another user's folder or one without write access counts as none.
std::string runtime_folder() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  struct stat info;
  if (!runtime || !*runtime || ::stat(runtime, &info) != 0 || !S_ISDIR(info.st_mode) ||
      info.st_uid != ::getuid() || ::access(runtime, W_OK | X_OK) != 0)
    return {};
  return std::string(runtime) + "/vexolin";
}

}  // namespace

Result<std::string, SystemError> event_folder(std::string_view stem) {
  const std::string runtime = runtime_folder();
  if (!runtime.empty()) {
    auto made = private_folder(runtime);
    if (!made)
      return err(SystemError{made.error().code, "the exit event's folder " + runtime +
                                                    " cannot be used: " + made.error().message});
    return made;
  }
  // An event that lives already is found where its holders made it, whatever became of the
  // places before it since (another user's folder in /tmp, which pushed it home, can go away).
  const std::string cache = home_cache();
  for (const std::string& folder :
       {tmp_folder(),
        cache.empty() ? std::string() : cache + "/vexolin-" + std::to_string(::getuid())})
    if (!folder.empty() && held_in(folder, std::string(stem))) return folder;
  auto shared = private_folder(tmp_folder());
  if (shared) return shared;
  // Another user took that name first (a folder or a link of theirs): refusing it is right,
  // and the user's own home is a place nobody else can take.
  const auto cannot = [&](int code) -> Result<std::string, SystemError> {
    return err(SystemError{
        static_cast<std::uint32_t>(code),
        "no private folder for the exit event: " + tmp_folder() + " is not this user's and " +
            (cache.empty() ? std::string("no home folder is known")
                           : cache + " cannot be used (" + std::strerror(code) + ")")});
  };
  if (cache.empty()) return cannot(ENOENT);
  if (::mkdir(cache.c_str(), 0700) != 0 && errno != EEXIST) return cannot(errno);
  auto home = private_folder(cache + "/vexolin-" + std::to_string(::getuid()));
  if (!home) return cannot(static_cast<int>(home.error().code & 0xFFFF));
  return home;
}

std::string event_file_stem(std::string_view name) {
  constexpr std::string_view kSessionPrefix = "Local\\";
  if (name.substr(0, kSessionPrefix.size()) == kSessionPrefix)
    name.remove_prefix(kSessionPrefix.size());
  std::string stem;
  for (char c : name) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '.' || c == '-' || c == '_';
    stem.push_back(plain ? c : '_');
  }
  if (stem.empty() || stem.front() == '.') stem.insert(stem.begin(), '_');
  return stem;
}

Result<OpenedEvent, SystemError> open_named_event_reporting(std::string_view name) {
  const std::string stem = event_file_stem(name);
  auto folder = event_folder(stem);
  if (!folder) return err(folder.error());
  auto locked = lock_event(folder.value(), stem, true);
  if (!locked) return err(locked.error());
  return OpenedEvent{std::make_shared<FileEvent>(locked.value().fd, folder.value(), stem),
                     locked.value().others_hold_it};
}

Result<std::shared_ptr<NamedEvent>, SystemError> open_named_event(std::string_view name) {
  auto opened = open_named_event_reporting(name);
  if (!opened) return err(opened.error());
  return std::move(opened.value().event);
}

}  // namespace vexolin_lib::platform::linux_backend
