/*
 * Builds a named event between processes out of two files in a folder private to the user. The
 * event is set when its mark file exists, and waiters watch the folder with inotify until it
 * appears. Each handle keeps a shared lock on the lock file, which lets open_named_event tell a
 * first opener, who clears an old mark, from one joining a live event.
 */
#include "platform/linux/named_event.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace vexolin_lib::platform::linux_backend {
namespace {

constexpr std::uint32_t kWin32Facility = 0x80070000;

SystemError errno_error(int code) {
  // The low 16 bits carry the errno: 13 gives 0x8007000D.
  return {kWin32Facility | static_cast<std::uint32_t>(code & 0xFFFF), std::strerror(code)};
}

// Owns the locked descriptor; closing it gives up this handle's share of the lock. Waiting does
// not remove the mark, so the event stays set for later waiters.
class FileEvent : public NamedEvent {
 public:
  FileEvent(int lock_fd, std::string folder, std::string mark_name)
      : lock_fd_(lock_fd), folder_(std::move(folder)), mark_name_(std::move(mark_name)) {}
  ~FileEvent() override { ::close(lock_fd_); }

  WaitOutcome wait() override {
    const int watch = inotify_init1(IN_CLOEXEC);
    if (watch < 0) return WaitOutcome::failed;
    if (inotify_add_watch(watch, folder_.c_str(), IN_CREATE | IN_MOVED_TO | IN_ATTRIB) < 0) {
      ::close(watch);
      return WaitOutcome::failed;
    }
    // Checked after the watch exists, so a mark made in between is not missed.
    while (!is_set()) {
      // The events themselves are not examined: any activity in the folder just leads to another
      // look for the mark.
      alignas(inotify_event) char buffer[4096];
      const ssize_t n = ::read(watch, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        ::close(watch);
        return WaitOutcome::failed;
      }
    }
    ::close(watch);
    return WaitOutcome::signalled;
  }

  Result<void, SystemError> set() override {
    // Opening a mark that already exists succeeds as well, so setting twice is harmless.
    const int fd = ::open(mark_path().c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return err(errno_error(errno));
    ::close(fd);
    return {};
  }

 private:
  std::string mark_path() const { return folder_ + "/" + mark_name_; }
  bool is_set() const {
    struct stat info;
    return ::lstat(mark_path().c_str(), &info) == 0;
  }
  int lock_fd_;
  std::string folder_;
  std::string mark_name_;
};

Result<std::string, SystemError> private_folder(const std::string& path) {
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return err(errno_error(errno));
  struct stat info;
  if (::lstat(path.c_str(), &info) != 0) return err(errno_error(errno));
  // lstat does not follow a symbolic link, so a link fails the directory test. Any group or other
  // permission is refused too: 0755 leaves 055 under the mask.
  if (!S_ISDIR(info.st_mode) || info.st_uid != ::getuid() || (info.st_mode & 0077) != 0)
    return err(errno_error(EACCES));
  return path;
}

}  // namespace

Result<std::string, SystemError> event_folder() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime && *runtime) {
    struct stat info;
    // A runtime folder of another user, as an inherited environment may name, is passed over for
    // the one in /tmp.
    if (::stat(runtime, &info) == 0 && info.st_uid == ::getuid())
      return private_folder(std::string(runtime) + "/vexolin");
  }
  return private_folder("/tmp/vexolin-" + std::to_string(::getuid()));
}

// Makes one file name of the event's name: "Local\My App/1" becomes "My_App_1", ".x" becomes "_.x"
// and an empty name "_".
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

Result<std::shared_ptr<NamedEvent>, SystemError> open_named_event(std::string_view name) {
  auto folder = event_folder();
  if (!folder) return err(folder.error());
  const std::string stem = event_file_stem(name);
  const std::string lock_path = folder.value() + "/" + stem + ".lock";
  const int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return err(errno_error(errno));
  // Nobody else holds a handle: the event does not exist yet, so it starts not set.
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
    ::unlink((folder.value() + "/" + stem + ".set").c_str());
    ::flock(fd, LOCK_SH);
  } else if (::flock(fd, LOCK_SH) != 0) {
    // Saved first, because close may overwrite errno.
    const int code = errno;
    ::close(fd);
    return err(errno_error(code));
  }
  return std::shared_ptr<NamedEvent>(
      std::make_shared<FileEvent>(fd, folder.value(), stem + ".set"));
}

}  // namespace vexolin_lib::platform::linux_backend
