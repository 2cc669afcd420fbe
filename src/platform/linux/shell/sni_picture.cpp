#include "platform/linux/shell/sni_picture.hpp"

#include <glib.h>
#include <malloc.h>

#include <cstring>

#include <algorithm>
#include <chrono>
#include <string>
#include <unordered_map>
#include <utility>

#include "platform/linux/shell/bus_link.hpp"

namespace vexolin_lib::platform::linux_backend {
namespace {

// How many pictures callers may read: a host reads one for each new picture (20 a second at
// the most) and a few more when it starts; callers that ask thousands of times at once would
// have the program queue a picture's worth of reply for each, and keep that memory. Each
// caller has an allowance, and so have all of them together, since one program can call from
// many connections. Beyond either a read is refused with a short error until it refills.
class ReadAllowance {
 public:
  static constexpr double kPerSecond = 100, kBurst = 200;
  static constexpr double kTotalPerSecond = 200, kTotalBurst = 400;

  enum class Answer { read, refused, refused_first };

  Answer take(const char* sender) {
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard<std::mutex> held(mutex_);
    if (callers_.size() > 256) forget_idle(now);
    auto [found, fresh] = callers_.try_emplace(sender ? sender : "", Bucket{kBurst, now});
    Bucket& caller = found->second;
    refill(caller, now, kPerSecond, kBurst);
    refill(total_, now, kTotalPerSecond, kTotalBurst);
    if (caller.tokens < 1 || total_.tokens < 1) {
      last_refusal_ = now;
      const bool first = !in_burst_;
      in_burst_ = true;
      return first ? Answer::refused_first : Answer::refused;
    }
    caller.tokens -= 1;
    total_.tokens -= 1;
    return Answer::read;
  }

  // Whether the burst is over: nothing was refused for `quiet`. The next refusal starts another.
  bool burst_ended(std::chrono::steady_clock::duration quiet) {
    std::lock_guard<std::mutex> held(mutex_);
    if (std::chrono::steady_clock::now() - last_refusal_ < quiet) return false;
    in_burst_ = false;
    return true;
  }

 private:
  struct Bucket {
    double tokens;
    std::chrono::steady_clock::time_point last;
  };
  static void refill(Bucket& bucket, std::chrono::steady_clock::time_point now, double per_second,
                     double burst) {
    const double elapsed = std::chrono::duration<double>(now - bucket.last).count();
    bucket.tokens = std::min(burst, bucket.tokens + elapsed * per_second);
    bucket.last = now;
  }
  // Callers whose allowance has refilled are no different from new ones.
  void forget_idle(std::chrono::steady_clock::time_point now) {
    std::erase_if(callers_, [&](const auto& entry) {
      return std::chrono::duration<double>(now - entry.second.last).count() * kPerSecond +
                 entry.second.tokens >=
             kBurst;
    });
  }
  std::mutex mutex_;
  std::unordered_map<std::string, Bucket> callers_;
  Bucket total_{kTotalBurst, std::chrono::steady_clock::now()};
  std::chrono::steady_clock::time_point last_refusal_;
  bool in_burst_ = false;
};

constexpr guint kBurstQuietSeconds = 2;

}  // namespace

void Picture::append_pixmap(DBusMessageIter* into) {
  DBusMessageIter array, entry, bytes;
  dbus_message_iter_open_container(into, DBUS_TYPE_ARRAY, "(iiay)", &array);
  dbus_message_iter_open_container(&array, DBUS_TYPE_STRUCT, nullptr, &entry);
  std::lock_guard<std::mutex> held(mutex_);
  const dbus_int32_t width = static_cast<dbus_int32_t>(width_);
  const dbus_int32_t height = static_cast<dbus_int32_t>(height_);
  dbus_message_iter_append_basic(&entry, DBUS_TYPE_INT32, &width);
  dbus_message_iter_append_basic(&entry, DBUS_TYPE_INT32, &height);
  dbus_message_iter_open_container(&entry, DBUS_TYPE_ARRAY, "y", &bytes);
  const std::uint8_t* data = argb_.data();
  dbus_message_iter_append_fixed_array(&bytes, DBUS_TYPE_BYTE, &data,
                                       static_cast<int>(argb_.size()));
  dbus_message_iter_close_container(&entry, &bytes);
  dbus_message_iter_close_container(&array, &entry);
  dbus_message_iter_close_container(into, &array);
}

struct PictureReads::State {
  std::shared_ptr<Picture> picture;
  std::shared_ptr<ReadAllowance> allowance = std::make_shared<ReadAllowance>();
};

PictureReads::PictureReads(std::shared_ptr<Picture> picture)
    : state_(std::make_shared<State>(State{std::move(picture)})) {}

PictureReads::~PictureReads() = default;

bool PictureReads::answer(BusLink& link, DBusMessage* message) {
  if (!dbus_message_is_method_call(message, DBUS_INTERFACE_PROPERTIES, "Get") ||
      !dbus_message_has_path(message, kItemPath))
    return false;
  const char* interface = nullptr;
  const char* property = nullptr;
  if (!dbus_message_get_args(message, nullptr, DBUS_TYPE_STRING, &interface, DBUS_TYPE_STRING,
                             &property, DBUS_TYPE_INVALID) ||
      std::strcmp(interface, kItemInterface) != 0 || std::strcmp(property, "IconPixmap") != 0)
    return false;
  const auto verdict = state_->allowance->take(dbus_message_get_sender(message));
  if (verdict == ReadAllowance::Answer::refused_first) {
    // The replies of a burst, written out, leave the allocator holding their memory: once the
    // burst has passed, it gives back what it no longer uses.
    g_timeout_add_seconds_full(
        G_PRIORITY_DEFAULT, kBurstQuietSeconds,
        +[](gpointer allowance) -> gboolean {
          if (!(*static_cast<std::shared_ptr<ReadAllowance>*>(allowance))
                   ->burst_ended(std::chrono::seconds(kBurstQuietSeconds)))
            return G_SOURCE_CONTINUE;
          ::malloc_trim(0);
          return G_SOURCE_REMOVE;
        },
        new std::shared_ptr<ReadAllowance>(state_->allowance),
        [](gpointer allowance) { delete static_cast<std::shared_ptr<ReadAllowance>*>(allowance); });
  }
  DBusMessage* reply = nullptr;
  if (verdict == ReadAllowance::Answer::read) {
    reply = dbus_message_new_method_return(message);
    DBusMessageIter out, variant;
    dbus_message_iter_init_append(reply, &out);
    dbus_message_iter_open_container(&out, DBUS_TYPE_VARIANT, "a(iiay)", &variant);
    state_->picture->append_pixmap(&variant);
    dbus_message_iter_close_container(&out, &variant);
  } else {
    reply = dbus_message_new_error(message, DBUS_ERROR_LIMITS_EXCEEDED,
                                   "too many reads of the picture");
  }
  link.send(reply);
  dbus_message_unref(reply);
  return true;
}

}  // namespace vexolin_lib::platform::linux_backend
