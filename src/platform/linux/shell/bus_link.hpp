#pragma once
// A private connection to the session bus over libdbus, served by one thread of its own: the
// messages that come in are handled there, and any thread may send. A send writes to the
// socket from the sender's own thread when nothing else is writing, so a signal wakes no
// other thread; a host's read of the picture wakes only the link's.

#include <dbus/dbus.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "base/result.hpp"

namespace vexolin_lib::platform::linux_backend {

class BusLink {
 public:
  // Runs on the link's thread for every call and signal that comes in; true when it was
  // handled (a call it handled was answered). An unhandled call is answered with an error.
  using MessageHandler = std::function<bool(DBusMessage* message)>;
  // Runs on the link's thread with the reply or error reply; with nothing when the call could
  // not be sent or `timeout` passed without an answer.
  using ReplyHandler = std::function<void(DBusMessage* reply)>;

  // Connects; the link's thread starts with `start`, so that the handler may be set up first.
  static Result<std::unique_ptr<BusLink>> connect();
  ~BusLink();
  BusLink(const BusLink&) = delete;
  BusLink& operator=(const BusLink&) = delete;

  // Asks for a well-known name, waiting for the bus's answer: before `start` only.
  Result<void> request_name(const std::string& name);
  // Signals that match the rule come in; before `start` only.
  Result<void> add_match(const std::string& rule);
  void start(MessageHandler handler);

  // Any thread. Takes no reference of the caller's.
  void send(DBusMessage* message);
  void call(DBusMessage* message, std::chrono::milliseconds timeout, ReplyHandler handler);

 private:
  struct State;
  explicit BusLink(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// Answers Introspect with the object's own interfaces (XML) and the two standard ones it serves
// beside them, Properties and Introspectable.
void answer_introspection(BusLink& link, DBusMessage* call, const char* interfaces);

// Appends a variant of one basic value.
void append_variant(DBusMessageIter* into, int type, const void* value);

}  // namespace vexolin_lib::platform::linux_backend
