/*
 * Runs enumerations on a detached thread so that the caller can give up on a slow one. The caller
 * posts a request in the shared state and waits; the thread takes it, enumerates, stores the
 * answer and clears the busy flag. Both sides sleep on one condition variable with their own
 * predicates. The thread holds its own share of the state and a copy of the backend, so it can
 * outlast its owner. The worker pointer is read and replaced without a lock, so calls to list must
 * not overlap.
 */
#include "audio/enumeration_worker.hpp"

#include <condition_variable>
#include <mutex>

#include "audio/apartment.hpp"
#include "audio/enumerate_outputs.hpp"
#include "base/detached_thread.hpp"

namespace vexolin_lib {

// The mutex guards the flags and the answer. busy lasts from the request until the answer is
// stored, whereas requested ends as soon as the thread takes the work.
struct EnumerationWorker::Shared {
  std::mutex mutex;
  std::condition_variable changed;
  bool requested = false;
  bool busy = false;
  bool stop = false;
  std::optional<Result<DeviceList>> answer;
};

namespace {

void serve(const std::shared_ptr<EnumerationWorker::Shared>& shared,
           const platform::AudioBackend& backend) {
  std::unique_ptr<ApartmentScope> apartment;
  std::unique_lock<std::mutex> held(shared->mutex);
  while (true) {
    shared->changed.wait(held, [&] { return shared->requested || shared->stop; });
    if (shared->stop) return;
    shared->requested = false;
    // Released during the pass, since a caller whose deadline expires must reacquire the mutex
    // before its wait can return.
    held.unlock();
    Result<DeviceList> listed = err(std::string());
    if (!apartment) {
      auto entered = ApartmentScope::enter(*backend.stack);
      if (entered)
        apartment = std::make_unique<ApartmentScope>(std::move(entered).value());
      else
        listed = err(entered.error());
    }
    if (apartment) listed = enumerate_outputs(backend);
    // A failed pass may have lost the stack's connection: the next one starts afresh.
    if (!listed) apartment.reset();
    held.lock();
    shared->answer = std::move(listed);
    shared->busy = false;
    shared->changed.notify_all();
  }
}

}  // namespace

EnumerationWorker::EnumerationWorker(platform::AudioBackend backend)
    : backend_(std::move(backend)) {}

// Asks the thread to end without waiting for it; a pass in progress finishes first.
EnumerationWorker::~EnumerationWorker() {
  if (!worker_) return;
  std::lock_guard<std::mutex> held(worker_->mutex);
  worker_->stop = true;
  worker_->changed.notify_all();
}

bool EnumerationWorker::ensure_idle_worker() {
  if (worker_) {
    std::lock_guard<std::mutex> held(worker_->mutex);
    if (!worker_->busy) return true;
    // Still on a pass that missed its deadline: it ends alone once that pass is over.
    worker_->stop = true;
    worker_->changed.notify_all();
  }
  worker_.reset();
  auto shared = std::make_shared<Shared>();
  if (!start_detached([shared, backend = backend_] { serve(shared, backend); })) return false;
  worker_ = std::move(shared);
  return true;
}

std::optional<DeviceList> EnumerationWorker::list(std::chrono::milliseconds deadline) {
  if (!ensure_idle_worker()) return std::nullopt;
  std::unique_lock<std::mutex> held(worker_->mutex);
  worker_->answer.reset();
  worker_->requested = true;
  // Set by the caller, not the thread: otherwise the wait below could find it false before the
  // thread has woken and return without an answer.
  worker_->busy = true;
  worker_->changed.notify_all();
  if (!worker_->changed.wait_for(held, deadline, [&] { return !worker_->busy; }))
    return std::nullopt;
  if (!worker_->answer || !*worker_->answer) return std::nullopt;
  return std::move(worker_->answer->value());
}

}  // namespace vexolin_lib
