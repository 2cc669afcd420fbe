#include "audio/session_worker.hpp"

#include <condition_variable>
#include <string>
#include <utility>

#include "base/detached_thread.hpp"

namespace vexolin_lib {

struct SessionWorker::Shared {
  std::mutex mutex;
  std::condition_variable changed;
  std::optional<Job> job;
  bool busy = false;
  bool stop = false;
  std::optional<Status> answer;
};

namespace {

// Kept idle for the next jobs: as many as jobs ever came at once, within reason.
constexpr std::size_t kMostIdleWorkers = 4;

void serve(const std::shared_ptr<SessionWorker::Shared>& shared,
           const platform::AudioBackend& backend) {
  std::unique_ptr<platform::AudioSession> session;
  std::unique_lock<std::mutex> held(shared->mutex);
  while (true) {
    shared->changed.wait(held, [&] { return shared->job.has_value() || shared->stop; });
    if (shared->stop) return;
    SessionWorker::Job job = std::move(*shared->job);
    shared->job.reset();
    held.unlock();
    Status outcome = err(std::string());
    if (!session) {
      auto opened = backend.system->open_session();
      if (opened)
        session = std::move(opened).value();
      else
        outcome = err(opened.error());
    }
    if (session) outcome = job(*session);
    // A failed job may have lost the stack's connection: the next one starts afresh.
    if (!outcome) session.reset();
    held.lock();
    shared->answer = std::move(outcome);
    shared->busy = false;
    shared->changed.notify_all();
  }
}

}  // namespace

SessionWorker::SessionWorker(platform::AudioBackend backend) : backend_(std::move(backend)) {}

SessionWorker::~SessionWorker() {
  retire();
}

// Stops the worker once its job, if any, is over.
void SessionWorker::retire() {
  if (!worker_) return;
  std::lock_guard<std::mutex> held(worker_->mutex);
  worker_->stop = true;
  worker_->changed.notify_all();
}

Status SessionWorker::ensure_idle_worker() {
  if (worker_) {
    {
      std::lock_guard<std::mutex> held(worker_->mutex);
      if (!worker_->busy) return {};
    }
    // Still on a job that missed its deadline: it ends alone once that job is over.
    retire();
    worker_.reset();
  }
  auto shared = std::make_shared<Shared>();
  auto started = start_detached([shared, backend = backend_] { serve(shared, backend); });
  if (!started) return err(started.error());
  worker_ = std::move(shared);
  return {};
}

std::optional<Status> SessionWorker::run(Job job, std::chrono::milliseconds deadline) {
  if (auto started = ensure_idle_worker(); !started) return Status(err(started.error()));
  std::unique_lock<std::mutex> held(worker_->mutex);
  worker_->answer.reset();
  worker_->job = std::move(job);
  worker_->busy = true;
  worker_->changed.notify_all();
  if (!worker_->changed.wait_for(held, deadline, [&] { return !worker_->busy; }))
    return std::nullopt;
  return std::move(worker_->answer);
}

std::optional<Status> SessionPool::run(const platform::AudioBackend& backend,
                                       SessionWorker::Job job, std::chrono::milliseconds deadline) {
  std::unique_ptr<SessionWorker> worker;
  {
    std::lock_guard<std::mutex> held(mutex_);
    // Another system (a test's next one) starts the pool anew.
    if (system_ != backend.system) {
      idle_.clear();
      system_ = backend.system;
    }
    if (!idle_.empty()) {
      worker = std::move(idle_.back());
      idle_.pop_back();
    }
  }
  if (!worker) worker = std::make_unique<SessionWorker>(backend);
  auto outcome = worker->run(std::move(job), deadline);
  std::lock_guard<std::mutex> held(mutex_);
  if (system_ == backend.system && idle_.size() < kMostIdleWorkers)
    idle_.push_back(std::move(worker));
  return outcome;
}

SessionPool& command_sessions() {
  // Never destroyed: its workers' threads may still be at work when the process ends.
  static auto* const pool = new SessionPool();
  return *pool;
}

}  // namespace vexolin_lib
