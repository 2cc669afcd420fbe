/*
 * Implements the PulseAudio main-loop interface with poll: the constructor fills a table of
 * function pointers, and the client library registers, changes and frees its event sources through
 * it. Each round of `iterate` works out how long it may sleep, polls the descriptors together with
 * an eventfd, runs deferred, timer and descriptor callbacks in that order, and then frees what was
 * marked dead. Freeing a source only sets its mark, so callbacks may free any source, their own
 * included, while the lists are being walked. The lists and records have no lock; `wakeup` touches
 * nothing but the eventfd.
 */
#include "platform/linux/audio/pulse_loop.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

// The client library sees these as opaque handles; each is one of the loop's own records.
struct pa_io_event {};
struct pa_time_event {};
struct pa_defer_event {};

namespace vexolin_lib::platform::linux_backend {

// Deriving from the opaque handle type lets the loop hand out a pointer to this record and get the
// record back with a static_cast.
struct PulseLoop::Io : pa_io_event {
  PulseLoop* loop;
  int fd;
  pa_io_event_flags_t events;
  pa_io_event_cb_t callback;
  void* userdata;
  pa_io_event_destroy_cb_t destroy = nullptr;
  bool dead = false;
};

struct PulseLoop::Timer : pa_time_event {
  PulseLoop* loop;
  bool armed;
  std::int64_t due_us;   // on the monotonic clock
  struct timeval asked;  // handed back to the callback as it was given
  pa_time_event_cb_t callback;
  void* userdata;
  pa_time_event_destroy_cb_t destroy = nullptr;
  bool dead = false;
};

struct PulseLoop::Defer : pa_defer_event {
  PulseLoop* loop;
  bool enabled = true;
  pa_defer_event_cb_t callback;
  void* userdata;
  pa_defer_event_destroy_cb_t destroy = nullptr;
  bool dead = false;
};

namespace {

// The library marks a time on its monotonic clock with this bit in tv_usec (a plain time is
// wall-clock time); the bit is part of its ABI, kept the same since the flag was introduced.
constexpr long kMonotonicFlag = 1L << 30;

std::int64_t now_us(clockid_t clock) {
  timespec now{};
  clock_gettime(clock, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1'000'000 + now.tv_nsec / 1000;
}

std::int64_t due_on_monotonic_clock(const struct timeval& tv) {
  const bool monotonic = (tv.tv_usec & kMonotonicFlag) != 0;
  // The flag bit is far above 999,999, the largest normal microsecond count, so masking it off
  // leaves the real microseconds intact.
  const std::int64_t at =
      static_cast<std::int64_t>(tv.tv_sec) * 1'000'000 + (tv.tv_usec & ~kMonotonicFlag);
  if (monotonic) return at;
  // Carries the time left over to the monotonic clock: due at 1,000.5 s of wall time, with that
  // clock at 1,000.2 s and the monotonic one at 50.0 s, gives 50.3 s. It is converted once, so a
  // later step of the wall clock does not move the timer.
  return at - now_us(CLOCK_REALTIME) + now_us(CLOCK_MONOTONIC);
}

short to_poll(pa_io_event_flags_t events) {
  return static_cast<short>(
      ((events & PA_IO_EVENT_INPUT) ? POLLIN : 0) | ((events & PA_IO_EVENT_OUTPUT) ? POLLOUT : 0) |
      ((events & PA_IO_EVENT_HANGUP) ? POLLHUP : 0) | ((events & PA_IO_EVENT_ERROR) ? POLLERR : 0));
}

// POLLNVAL, a descriptor that is not open, has no flag of its own in the library and is reported
// as an error.
pa_io_event_flags_t from_poll(short revents) {
  return static_cast<pa_io_event_flags_t>(
      ((revents & POLLIN) ? PA_IO_EVENT_INPUT : 0) |
      ((revents & POLLOUT) ? PA_IO_EVENT_OUTPUT : 0) |
      ((revents & POLLHUP) ? PA_IO_EVENT_HANGUP : 0) |
      ((revents & (POLLERR | POLLNVAL)) ? PA_IO_EVENT_ERROR : 0));
}

PulseLoop* loop_of(pa_mainloop_api* api) {
  return static_cast<PulseLoop*>(api->userdata);
}

}  // namespace

PulseLoop::PulseLoop() : wakeup_fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  api_.userdata = this;
  api_.io_new = [](pa_mainloop_api* api, int fd, pa_io_event_flags_t events, pa_io_event_cb_t cb,
                   void* userdata) -> pa_io_event* {
    auto* loop = loop_of(api);
    auto io = std::make_unique<Io>();
    io->loop = loop;
    io->fd = fd;
    io->events = events;
    io->callback = cb;
    io->userdata = userdata;
    loop->io_.push_back(std::move(io));
    // The handle points at the heap record, not into the vector, so it stays valid when the vector
    // grows.
    return loop->io_.back().get();
  };
  api_.io_enable = [](pa_io_event* e, pa_io_event_flags_t events) {
    static_cast<Io*>(e)->events = events;
  };
  api_.io_free = [](pa_io_event* e) { static_cast<Io*>(e)->dead = true; };
  api_.io_set_destroy = [](pa_io_event* e, pa_io_event_destroy_cb_t cb) {
    static_cast<Io*>(e)->destroy = cb;
  };

  api_.time_new = [](pa_mainloop_api* api, const struct timeval* tv, pa_time_event_cb_t cb,
                     void* userdata) -> pa_time_event* {
    auto* loop = loop_of(api);
    auto timer = std::make_unique<Timer>();
    timer->loop = loop;
    // A null time makes a timer that exists but does not fire until `time_restart` gives it one.
    timer->armed = tv != nullptr;
    timer->due_us = tv ? due_on_monotonic_clock(*tv) : 0;
    timer->asked = tv ? *tv : timeval{};
    timer->callback = cb;
    timer->userdata = userdata;
    loop->timers_.push_back(std::move(timer));
    return loop->timers_.back().get();
  };
  api_.time_restart = [](pa_time_event* e, const struct timeval* tv) {
    auto* timer = static_cast<Timer*>(e);
    timer->armed = tv != nullptr;
    if (tv) {
      timer->due_us = due_on_monotonic_clock(*tv);
      timer->asked = *tv;
    }
  };
  api_.time_free = [](pa_time_event* e) { static_cast<Timer*>(e)->dead = true; };
  api_.time_set_destroy = [](pa_time_event* e, pa_time_event_destroy_cb_t cb) {
    static_cast<Timer*>(e)->destroy = cb;
  };

  api_.defer_new = [](pa_mainloop_api* api, pa_defer_event_cb_t cb,
                      void* userdata) -> pa_defer_event* {
    auto* loop = loop_of(api);
    auto defer = std::make_unique<Defer>();
    defer->loop = loop;
    defer->callback = cb;
    defer->userdata = userdata;
    loop->defers_.push_back(std::move(defer));
    return loop->defers_.back().get();
  };
  api_.defer_enable = [](pa_defer_event* e, int enabled) {
    static_cast<Defer*>(e)->enabled = enabled != 0;
  };
  api_.defer_free = [](pa_defer_event* e) { static_cast<Defer*>(e)->dead = true; };
  api_.defer_set_destroy = [](pa_defer_event* e, pa_defer_event_destroy_cb_t cb) {
    static_cast<Defer*>(e)->destroy = cb;
  };
  // Nothing runs this loop until told to stop: callers run it until what they wait for holds.
  api_.quit = [](pa_mainloop_api*, int) {};
}

PulseLoop::~PulseLoop() {
  // Sources still registered go the same way as freed ones, so their destroy callbacks run while
  // `api_` and the lists still exist.
  for (auto& io : io_) io->dead = true;
  for (auto& timer : timers_) timer->dead = true;
  for (auto& defer : defers_) defer->dead = true;
  collect_dead();
  if (wakeup_fd_ >= 0) close(wakeup_fd_);
}

void PulseLoop::wakeup() {
  // The eventfd stays readable until it is read, so a wake-up sent just before the poll begins is
  // not lost.
  const std::uint64_t one = 1;
  (void)!write(wakeup_fd_, &one, sizeof one);
}

int PulseLoop::iterate(std::chrono::microseconds timeout) {
  // Deferred work runs before any wait, as it would in the library's own loop.
  const bool deferred = std::any_of(defers_.begin(), defers_.end(),
                                    [](const auto& d) { return d->enabled && !d->dead; });
  // An enabled deferred source makes this round a mere look at the descriptors; a negative timeout
  // counts as zero.
  std::int64_t wait_us = deferred ? 0 : std::max<std::int64_t>(timeout.count(), 0);
  const std::int64_t now = now_us(CLOCK_MONOTONIC);
  // The nearest armed timer shortens the wait: with a timeout of 10,000 us and a timer due in
  // 3,000 us, the poll lasts at most 3,000 us. An overdue timer makes it zero.
  for (const auto& timer : timers_)
    if (timer->armed && !timer->dead)
      wait_us = std::min(wait_us, std::max<std::int64_t>(timer->due_us - now, 0));

  std::vector<pollfd> polled;
  polled.reserve(io_.size() + 1);
  // Entry i of `polled` belongs to `io_[i]`, dead sources included, so that the indexes agree at
  // dispatch; the eventfd comes after them all.
  const std::size_t io_count = io_.size();
  for (const auto& io : io_)
    polled.push_back({io->fd, io->dead ? short{0} : to_poll(io->events), 0});
  polled.push_back({wakeup_fd_, POLLIN, 0});
  // For example, 1,500,000 us becomes 1 s and 500,000,000 ns.
  const timespec limit{static_cast<time_t>(wait_us / 1'000'000),
                       static_cast<long>(wait_us % 1'000'000) * 1000};
  const int ready = ppoll(polled.data(), polled.size(), &limit, nullptr);
  // A wait cut short by a signal is no failure: due timers and deferred work still run, and
  // descriptors are skipped because `ready` is negative.
  if (ready < 0 && errno != EINTR) return -1;
  if (ready > 0 && (polled.back().revents & POLLIN)) {
    // One read resets the counter to zero, so several wake-ups before it cost a single round.
    std::uint64_t count = 0;
    (void)!read(wakeup_fd_, &count, sizeof count);
  }

  int dispatched = dispatch_defers();
  dispatched += dispatch_timers();
  if (ready > 0) dispatched += dispatch_io(polled, io_count);
  // Must come after all dispatching: erasing a record earlier would shift the indexes that
  // `polled` relies on and could free a record whose callback is still running.
  collect_dead();
  return dispatched;
}

int PulseLoop::dispatch_defers() {
  int dispatched = 0;
  // Sources that a callback adds wait for the next round.
  const std::size_t count = defers_.size();
  for (std::size_t i = 0; i < count; ++i) {
    // Fetched anew by index each time, since a callback that adds a source may reallocate the
    // vector. The flags are also read only now, so a source freed or disabled by an earlier
    // callback of this round is skipped.
    Defer* defer = defers_[i].get();
    if (defer->dead || !defer->enabled) continue;
    defer->callback(&api_, defer, defer->userdata);
    ++dispatched;
  }
  return dispatched;
}

int PulseLoop::dispatch_timers() {
  int dispatched = 0;
  // Read once for the round: a timer restarted for a later moment waits for the next round even if
  // that moment comes while others run.
  const std::int64_t now = now_us(CLOCK_MONOTONIC);
  const std::size_t count = timers_.size();
  for (std::size_t i = 0; i < count; ++i) {
    Timer* timer = timers_[i].get();
    if (timer->dead || !timer->armed || timer->due_us > now) continue;
    timer->armed = false;  // fires once; the callback may restart it
    // A copy, because the callback may restart this timer and so overwrite `asked` while it still
    // holds the pointer.
    const struct timeval asked = timer->asked;
    timer->callback(&api_, timer, &asked, timer->userdata);
    ++dispatched;
  }
  return dispatched;
}

int PulseLoop::dispatch_io(const std::vector<pollfd>& polled, std::size_t io_count) {
  int dispatched = 0;
  for (std::size_t i = 0; i < io_count; ++i) {
    Io* io = io_[i].get();
    // A deferred, timer or descriptor callback earlier in this round may have freed the source
    // after it was polled; its result is then ignored.
    if (io->dead || polled[i].revents == 0) continue;
    io->callback(&api_, io, io->fd, from_poll(polled[i].revents), io->userdata);
    ++dispatched;
  }
  return dispatched;
}

namespace {

// Frees one source marked dead, after its destroy callback; whether there was one.
template <class Source>
bool free_one_dead(std::vector<std::unique_ptr<Source>>& sources, pa_mainloop_api* api) {
  for (auto it = sources.begin(); it != sources.end(); ++it) {
    if (!(*it)->dead) continue;
    // Taken out of the list before its destroy callback runs, so the callback can add sources or
    // mark others dead without disturbing this record. The iterator may be invalid afterwards,
    // hence the return after one and a fresh search by the caller.
    std::unique_ptr<Source> source = std::move(*it);
    sources.erase(it);
    if (source->destroy) source->destroy(api, source.get(), source->userdata);
    return true;
  }
  return false;
}

}  // namespace

void PulseLoop::collect_dead() {
  // A destroy callback may free further sources: sweep until nothing is left to sweep.
  while (free_one_dead(io_, &api_) || free_one_dead(timers_, &api_) ||
         free_one_dead(defers_, &api_)) {
  }
}

}  // namespace vexolin_lib::platform::linux_backend
