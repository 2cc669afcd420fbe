#include "audio/session_worker.hpp"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <utility>

#include "base/detached_thread.hpp"

namespace vexolin_lib {
namespace {

using Clock = std::chrono::steady_clock;

struct Task {
  SessionPool::Job job;
  Clock::time_point deadline;
  SessionPool::SessionUse use = SessionPool::SessionUse::kept;
  bool started = false;
  bool done = false;
  std::optional<Status> answer;
};

// One job on the worker's session: opened when there is none, and opened again for one more
// try when the job failed on a kept session that lost its connection meanwhile (a server that
// restarted while the worker was idle), as long as the deadline has not passed.
Status run_on_session(std::unique_ptr<platform::AudioSession>& session,
                      const platform::AudioBackend& backend, const SessionPool::Job& job,
                      Clock::time_point deadline) {
  const bool kept = session != nullptr;
  if (!session) {
    auto opened = backend.system->open_session();
    if (!opened) return err(opened.error());
    session = std::move(opened).value();
  }
  Status outcome = job(*session);
  if (!outcome && kept && session->lost() && Clock::now() < deadline) {
    session.reset();
    auto opened = backend.system->open_session();
    if (!opened) return err(opened.error());
    session = std::move(opened).value();
    outcome = job(*session);
  }
  // A failed job may have lost the stack's connection: the next one starts afresh.
  if (!outcome) session.reset();
  return outcome;
}

}  // namespace

struct SessionPool::Shared {
  std::mutex mutex;
  std::condition_variable work;      // the workers wait here for a job
  std::condition_variable answered;  // the callers wait here for their job's end
  std::deque<std::shared_ptr<Task>> line;
  std::size_t size = 0;
  // The workers of the current system; a job for another system (a test's next one) lets the
  // workers of the last one go and counts afresh.
  std::shared_ptr<platform::AudioSystem> system;
  std::uint64_t era = 0;
  std::size_t workers = 0;
  std::size_t idle = 0;
  bool closed = false;
};

namespace {

void serve(const std::shared_ptr<SessionPool::Shared>& shared, platform::AudioBackend backend,
           std::uint64_t era) {
  std::unique_ptr<platform::AudioSession> session;
  std::unique_lock<std::mutex> held(shared->mutex);
  while (true) {
    ++shared->idle;
    shared->work.wait(
        held, [&] { return shared->closed || shared->era != era || !shared->line.empty(); });
    if (shared->closed || shared->era != era) break;
    --shared->idle;
    std::shared_ptr<Task> task = std::move(shared->line.front());
    shared->line.pop_front();
    // Its caller stopped waiting: a job that has not started by its deadline never starts.
    if (Clock::now() >= task->deadline) continue;
    task->started = true;
    held.unlock();
    if (task->use == SessionPool::SessionUse::fresh) session.reset();
    Status outcome = run_on_session(session, backend, task->job, task->deadline);
    task->job = nullptr;  // what it captured goes before the next wait
    held.lock();
    task->answer = std::move(outcome);
    task->done = true;
    shared->answered.notify_all();
  }
  held.unlock();
  // The session goes on the thread that opened it.
  session.reset();
}

}  // namespace

SessionPool::SessionPool(std::size_t workers) : shared_(std::make_shared<Shared>()) {
  shared_->size = std::max<std::size_t>(workers, 1);
}

SessionPool::~SessionPool() {
  std::lock_guard<std::mutex> held(shared_->mutex);
  shared_->closed = true;
  shared_->work.notify_all();
}

std::optional<Status> SessionPool::run(const platform::AudioBackend& backend, Job job,
                                       std::chrono::milliseconds deadline, SessionUse use) {
  auto task = std::make_shared<Task>();
  task->job = std::move(job);
  task->deadline = Clock::now() + deadline;
  task->use = use;
  std::unique_lock<std::mutex> held(shared_->mutex);
  if (shared_->system != backend.system) {
    shared_->system = backend.system;
    ++shared_->era;
    shared_->workers = 0;
    shared_->idle = 0;
    shared_->line.clear();
    shared_->work.notify_all();
  }
  shared_->line.push_back(task);
  if (shared_->idle < shared_->line.size() && shared_->workers < shared_->size) {
    auto started = start_detached(
        [shared = shared_, backend, era = shared_->era] { serve(shared, backend, era); });
    if (!started) {
      shared_->line.pop_back();
      return Status(err(started.error()));
    }
    ++shared_->workers;
  }
  shared_->work.notify_one();
  if (!shared_->answered.wait_until(held, task->deadline, [&] { return task->done; })) {
    if (!task->started) {
      auto& line = shared_->line;
      line.erase(std::remove(line.begin(), line.end(), task), line.end());
    }
    return std::nullopt;
  }
  return std::move(task->answer);
}

SessionPool& command_sessions() {
  // Never destroyed: its workers' threads may still be at work when the process ends.
  static auto* const pool = new SessionPool(kCommandWorkers);
  return *pool;
}

}  // namespace vexolin_lib
