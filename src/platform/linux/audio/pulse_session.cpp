/*
 * Opens a PulseAudio context and drives its main loop from the calling thread. connect uses
 * run_until to let the context settle, and wait uses it to let one server operation finish; both
 * turn a failure into an error text. Replies and events are dispatched while the loop is iterated,
 * so the owner has to keep coming back to run_until, wait or pump.
 */
#include "platform/linux/audio/pulse_session.hpp"

#include <algorithm>

namespace vexolin_lib::platform::linux_backend {

std::string pulse_error(int pa_error) {
  const char* text = pa_strerror(pa_error);
  return text ? text : "Unknown error code";
}

Result<std::unique_ptr<PulseSession>> PulseSession::connect(std::chrono::milliseconds timeout) {
  std::unique_ptr<PulseSession> session(new PulseSession());
  if (!session->loop_.valid()) return err(pulse_error(PA_ERR_INTERNAL));
  pa_proplist* properties = pa_proplist_new();
  pa_proplist_sets(properties, PA_PROP_APPLICATION_NAME, "Vexolin");
  pa_proplist_sets(properties, PA_PROP_APPLICATION_ID, "com.quorlane.Vexolin");
  session->context_ = pa_context_new_with_proplist(session->loop_.api(), "Vexolin", properties);
  pa_proplist_free(properties);
  if (!session->context_) return err(pulse_error(PA_ERR_INTERNAL));
  // With PA_CONTEXT_NOAUTOSPAWN the library does not start a server when none is running; the
  // connection fails instead.
  if (pa_context_connect(session->context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
    return err(session->last_error());
  pa_context* context = session->context_;
  const bool settled = session->run_until(
      [context] {
        const auto state = pa_context_get_state(context);
        // A failed or terminated context also ends the wait, so a refused connection is reported
        // without using up the timeout.
        return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
      },
      timeout);
  if (!settled) return err(pulse_error(PA_ERR_TIMEOUT));
  if (pa_context_get_state(context) != PA_CONTEXT_READY) return err(session->last_error());
  return session;
}

PulseSession::~PulseSession() {
  if (context_) {
    pa_context_disconnect(context_);
    pa_context_unref(context_);
  }
}

bool PulseSession::run_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  // Fixed once before the loop, so wake-ups and unrelated events use up the time instead of
  // restarting it.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    const auto left = std::chrono::duration_cast<std::chrono::microseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    if (loop_.iterate(left) < 0) return false;
  }
  return true;
}

void PulseSession::pump() {
  // Capped at 64 rounds, so that a steady flow of events cannot keep the caller here.
  for (int round = 0; round < 64; ++round)
    if (loop_.iterate(std::chrono::microseconds(0)) <= 0) return;
}

void PulseSession::wakeup() {
  loop_.wakeup();
}

Result<void> PulseSession::wait(pa_operation* operation) {
  if (!operation) return err(last_error());
  const bool finished = run_until(
      [&] { return pa_operation_get_state(operation) != PA_OPERATION_RUNNING || !alive(); });
  // Read before the unref, which may free the operation.
  const bool done = pa_operation_get_state(operation) == PA_OPERATION_DONE;
  if (!done) pa_operation_cancel(operation);
  pa_operation_unref(operation);
  if (!finished) return err(pulse_error(PA_ERR_TIMEOUT));
  if (!done) return err(last_error());
  return {};
}

bool PulseSession::alive() const {
  return pa_context_get_state(context_) == PA_CONTEXT_READY;
}

std::string PulseSession::last_error() const {
  // Code 0 would read as success, so a failure without a code is reported as a terminated
  // connection.
  const int code = pa_context_errno(context_);
  return pulse_error(code ? code : PA_ERR_CONNECTIONTERMINATED);
}

}  // namespace vexolin_lib::platform::linux_backend
