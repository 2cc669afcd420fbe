/*
 * Serves one private session-bus connection from a single thread that sleeps in poll on the socket
 * and an eventfd. Method calls from other threads go into a queue guarded by the mutex; the link's
 * thread takes them out, sends them and keeps each with its deadline until the reply, an expiry or
 * the teardown. Plain sends skip the queue and write through libdbus directly. Names and matches
 * are set up between connecting and starting, while no other thread reads the connection's
 * replies.
 */
#include "platform/linux/shell/bus_link.hpp"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <list>
#include <mutex>
#include <thread>
#include <utility>

namespace vexolin_lib::platform::linux_backend {
namespace {

using Clock = std::chrono::steady_clock;

// Copies the message before freeing the error that owns it. The fallback serves failures that
// leave the error unset, such as a name request answered with "exists".
std::string error_text(DBusError& error, const char* otherwise) {
  std::string text = dbus_error_is_set(&error) && error.message ? error.message : otherwise;
  dbus_error_free(&error);
  return text;
}

}  // namespace

struct BusLink::State {
  struct Call {
    DBusMessage* message;
    std::chrono::milliseconds timeout;
    ReplyHandler handler;
  };
  struct Pending {
    DBusPendingCall* call;
    Clock::time_point deadline;
    ReplyHandler handler;
  };

  DBusConnection* connection = nullptr;
  int wake = -1;  // an eventfd: calls to issue, something left to write, or the end
  MessageHandler handler;
  std::thread thread;
  std::atomic<bool> stopping{false};
  std::mutex mutex;  // of `calls`
  std::deque<Call> calls;
  std::list<Pending> pending;  // the link's thread's own

  // Runs after the thread is joined, so it takes no lock. Calls still queued or waiting are
  // dropped without running their handlers. A half-built state from a failed connect passes here
  // too, hence the checks.
  ~State() {
    for (auto& call : calls) dbus_message_unref(call.message);
    for (auto& waiting : pending) {
      dbus_pending_call_cancel(waiting.call);
      dbus_pending_call_unref(waiting.call);
    }
    if (connection) {
      dbus_connection_close(connection);
      dbus_connection_unref(connection);
    }
    if (wake >= 0) ::close(wake);
  }

  void wake_up() {
    // Writes add up in the eventfd's counter, so several wake-ups before the next poll cost the
    // thread one pass.
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(wake, &one, sizeof one);
  }

  static DBusHandlerResult filter(DBusConnection*, DBusMessage* message, void* data) {
    auto& state = *static_cast<State*>(data);
    return state.handler && state.handler(message) ? DBUS_HANDLER_RESULT_HANDLED
                                                   : DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
  }

  static void completed(DBusPendingCall* call, void* data) {
    auto& state = *static_cast<State*>(data);
    auto found = std::find_if(state.pending.begin(), state.pending.end(),
                              [&](const Pending& waiting) { return waiting.call == call; });
    if (found == state.pending.end()) return;
    // The entry leaves the list before the handler runs, so this call can't expire later and have
    // its handler run twice.
    ReplyHandler handler = std::move(found->handler);
    state.pending.erase(found);
    DBusMessage* reply = dbus_pending_call_steal_reply(call);
    dbus_pending_call_unref(call);
    if (handler) handler(reply);
    if (reply) dbus_message_unref(reply);
  }

  // The calls other threads asked for are sent from here, so that no reply can be dispatched
  // before its handler is in place.
  void issue_calls() {
    // Swapping the queue out keeps the mutex free while handlers run; a handler may itself make a
    // call, which locks the same mutex.
    std::deque<Call> issued;
    {
      std::lock_guard<std::mutex> held(mutex);
      issued.swap(calls);
    }
    for (auto& call : issued) {
      DBusPendingCall* waiting = nullptr;
      // libdbus keeps no timeout of its own here; expire_calls enforces the deadline. On a closed
      // connection the send can succeed yet give no pending call, which counts as not sent.
      const bool sent = dbus_connection_send_with_reply(connection, call.message, &waiting,
                                                        DBUS_TIMEOUT_INFINITE) &&
                        waiting;
      dbus_message_unref(call.message);
      if (!sent) {
        if (call.handler) call.handler(nullptr);
        continue;
      }
      // The time limit counts from the sending, not from when the caller queued it.
      pending.push_back({waiting, Clock::now() + call.timeout, std::move(call.handler)});
      dbus_pending_call_set_notify(waiting, &State::completed, this, nullptr);
    }
  }

  void expire_calls() {
    const auto now = Clock::now();
    for (auto it = pending.begin(); it != pending.end();) {
      if (it->deadline > now) {
        ++it;
        continue;
      }
      ReplyHandler handler = std::move(it->handler);
      dbus_pending_call_cancel(it->call);
      dbus_pending_call_unref(it->call);
      it = pending.erase(it);
      if (handler) handler(nullptr);
    }
  }

  // Without waiting calls, poll sleeps until a descriptor wakes it. Rounding up makes 0.4 ms left
  // a wait of 1 ms, where 0 would spin until the deadline; one already past gives 0.
  int poll_timeout_ms() const {
    if (pending.empty()) return -1;
    auto nearest = pending.front().deadline;
    for (const auto& waiting : pending) nearest = std::min(nearest, waiting.deadline);
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(nearest - Clock::now());
    return static_cast<int>(std::max<std::int64_t>(left.count(), 0));
  }

  void run() {
    pthread_setname_np(pthread_self(), "tray-bus");
    int socket = -1;
    dbus_connection_get_unix_fd(connection, &socket);
    while (!stopping.load()) {
      issue_calls();
      const bool connected = dbus_connection_get_is_connected(connection);
      // POLLOUT is asked for only while output is queued, since a socket is nearly always writable
      // and poll would return at once. Once disconnected, the descriptor is -1, which poll
      // ignores, while queued calls and deadlines are still served.
      const short wanted =
          POLLIN | (dbus_connection_has_messages_to_send(connection) ? POLLOUT : 0);
      pollfd watched[] = {{wake, POLLIN, 0}, {connected ? socket : -1, wanted, 0}};
      ::poll(watched, 2, poll_timeout_ms());
      if (watched[0].revents & POLLIN) {
        std::uint64_t count = 0;
        [[maybe_unused]] const ssize_t read = ::read(wake, &count, sizeof count);
      }
      if (connected && watched[1].revents) dbus_connection_read_write(connection, 0);
      // One read can bring several messages, and poll doesn't report those already in memory, so
      // the queue is drained here.
      while (dbus_connection_dispatch(connection) == DBUS_DISPATCH_DATA_REMAINS) {
      }
      // Expiring after the dispatch lets a reply that has just arrived win over its deadline.
      expire_calls();
    }
  }
};

BusLink::BusLink(std::unique_ptr<State> state) : state_(std::move(state)) {}

// The flag is set before the wake-up, so the woken loop sees it. Must not run inside a handler,
// because the link's thread would then join itself.
BusLink::~BusLink() {
  state_->stopping = true;
  state_->wake_up();
  if (state_->thread.joinable()) state_->thread.join();
}

Result<std::unique_ptr<BusLink>> BusLink::connect() {
  static std::once_flag threads;
  std::call_once(threads, [] { dbus_threads_init_default(); });
  auto state = std::make_unique<State>();
  state->wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (state->wake < 0) return err(std::string("no event descriptor for the bus"));
  DBusError error;
  dbus_error_init(&error);
  state->connection = dbus_bus_get_private(DBUS_BUS_SESSION, &error);
  if (!state->connection) return err(error_text(error, "no session bus"));
  // A bus that goes away ends the item, not the program.
  dbus_connection_set_exit_on_disconnect(state->connection, FALSE);
  // The filter keeps a raw pointer to the state, which stays valid because only the owning pointer
  // moves into the link.
  if (!dbus_connection_add_filter(state->connection, &State::filter, state.get(), nullptr))
    return err(std::string("out of memory"));
  return std::unique_ptr<BusLink>(new BusLink(std::move(state)));
}

Result<void> BusLink::request_name(const std::string& name) {
  DBusError error;
  dbus_error_init(&error);
  const int answer =
      dbus_bus_request_name(state_->connection, name.c_str(), DBUS_NAME_FLAG_DO_NOT_QUEUE, &error);
  if (answer != DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER &&
      answer != DBUS_REQUEST_NAME_REPLY_ALREADY_OWNER)
    return err(error_text(error, "the bus name is taken"));
  dbus_error_free(&error);
  return {};
}

Result<void> BusLink::add_match(const std::string& rule) {
  DBusError error;
  dbus_error_init(&error);
  // Passing an error makes libdbus wait for the bus's answer, so a refused rule is known here.
  dbus_bus_add_match(state_->connection, rule.c_str(), &error);
  if (dbus_error_is_set(&error)) return err(error_text(error, "the bus refused a match"));
  return {};
}

void BusLink::start(MessageHandler handler) {
  // Set before the thread exists, so the thread reads it without a lock.
  state_->handler = std::move(handler);
  state_->thread = std::thread([state = state_.get()] { state->run(); });
}

void BusLink::send(DBusMessage* message) {
  dbus_connection_send(state_->connection, message, nullptr);
  // What the socket did not take at once is written by the link's thread.
  if (dbus_connection_has_messages_to_send(state_->connection)) state_->wake_up();
}

void BusLink::call(DBusMessage* message, std::chrono::milliseconds timeout, ReplyHandler handler) {
  // This reference keeps the message alive in the queue until issue_calls has sent it; the caller
  // still releases its own.
  dbus_message_ref(message);
  {
    std::lock_guard<std::mutex> held(state_->mutex);
    state_->calls.push_back({message, timeout, std::move(handler)});
  }
  state_->wake_up();
}

// The interfaces text goes into the XML unchanged, so it must hold complete interface elements.
void answer_introspection(BusLink& link, DBusMessage* call, const char* interfaces) {
  const std::string xml = std::string("<node>") + interfaces + R"XML(
  <interface name="org.freedesktop.DBus.Properties">
    <method name="Get"><arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="v" direction="out"/></method>
    <method name="GetAll"><arg type="s" direction="in"/><arg type="a{sv}" direction="out"/></method>
  </interface>
  <interface name="org.freedesktop.DBus.Introspectable">
    <method name="Introspect"><arg type="s" direction="out"/></method>
  </interface>
</node>)XML";
  const char* text = xml.c_str();
  DBusMessage* reply = dbus_message_new_method_return(call);
  dbus_message_append_args(reply, DBUS_TYPE_STRING, &text, DBUS_TYPE_INVALID);
  link.send(reply);
  dbus_message_unref(reply);
}

// The value is passed by address, as libdbus expects: for a string, a pointer to the char pointer.
// The type code alone forms the signature, 's' giving "s", so containers don't fit.
void append_variant(DBusMessageIter* into, int type, const void* value) {
  const char signature[2] = {static_cast<char>(type), '\0'};
  DBusMessageIter variant;
  dbus_message_iter_open_container(into, DBUS_TYPE_VARIANT, signature, &variant);
  dbus_message_iter_append_basic(&variant, type, value);
  dbus_message_iter_close_container(into, &variant);
}

}  // namespace vexolin_lib::platform::linux_backend
