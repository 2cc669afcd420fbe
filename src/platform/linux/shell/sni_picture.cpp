#include "platform/linux/shell/sni_picture.hpp"

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <unordered_map>
#include <utility>

namespace vexolin_lib::platform::linux_backend {
namespace {

bool is_call(GDBusMessage* message, const char* path, const char* interface, const char* member) {
  return g_dbus_message_get_message_type(message) == G_DBUS_MESSAGE_TYPE_METHOD_CALL &&
         g_strcmp0(g_dbus_message_get_path(message), path) == 0 &&
         g_strcmp0(g_dbus_message_get_interface(message), interface) == 0 &&
         g_strcmp0(g_dbus_message_get_member(message), member) == 0;
}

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

// What the bus's worker thread answers picture reads from.
struct PictureReads {
  std::shared_ptr<Picture> picture;
  std::shared_ptr<ReadAllowance> allowance = std::make_shared<ReadAllowance>();
};

// Runs on the bus's worker thread for every message; answers Get(IconPixmap) itself.
GDBusMessage* answer_picture_reads(GDBusConnection* bus, GDBusMessage* message, gboolean incoming,
                                   gpointer data) {
  if (!incoming || !is_call(message, kItemPath, "org.freedesktop.DBus.Properties", "Get"))
    return message;
  GVariant* body = g_dbus_message_get_body(message);
  if (!body || !g_variant_is_of_type(body, G_VARIANT_TYPE("(ss)"))) return message;
  const gchar* interface = nullptr;
  const gchar* property = nullptr;
  g_variant_get(body, "(&s&s)", &interface, &property);
  if (g_strcmp0(interface, kItemInterface) != 0 || g_strcmp0(property, "IconPixmap") != 0)
    return message;
  auto& reads = *static_cast<PictureReads*>(data);
  GDBusMessage* reply = nullptr;
  const auto answer = reads.allowance->take(g_dbus_message_get_sender(message));
  if (answer == ReadAllowance::Answer::refused_first) {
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
        new std::shared_ptr<ReadAllowance>(reads.allowance),
        [](gpointer allowance) { delete static_cast<std::shared_ptr<ReadAllowance>*>(allowance); });
  }
  if (answer == ReadAllowance::Answer::read) {
    reply = g_dbus_message_new_method_reply(message);
    g_dbus_message_set_body(reply, g_variant_new("(v)", reads.picture->pixmap()));
  } else {
    reply = g_dbus_message_new_method_error_literal(
        message, "org.freedesktop.DBus.Error.LimitsExceeded", "too many reads of the picture");
  }
  g_dbus_connection_send_message(bus, reply, G_DBUS_SEND_MESSAGE_FLAGS_NONE, nullptr, nullptr);
  g_object_unref(reply);
  g_object_unref(message);
  return nullptr;
}

}  // namespace

guint answer_picture_reads_on_the_bus_thread(GDBusConnection* bus,
                                             std::shared_ptr<Picture> picture) {
  return g_dbus_connection_add_filter(
      bus, answer_picture_reads, new PictureReads{std::move(picture)},
      [](gpointer data) { delete static_cast<PictureReads*>(data); });
}

}  // namespace vexolin_lib::platform::linux_backend
