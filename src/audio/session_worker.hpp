#pragma once
// Audio work on long-lived threads that keep their session (their apartment, their connection
// to the server) from one job to the next: no thread or session is made for a job. A job that
// misses its deadline is left to finish alone and the next job gets a new worker; a job that
// failed makes the worker open a fresh session for the next one.

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "base/result.hpp"
#include "platform/audio_system.hpp"

namespace vexolin_lib {

class SessionWorker {
 public:
  // Runs on the worker's thread; it hands its results out through what it captured, which must
  // outlive a job that missed its deadline.
  using Job = std::function<Status(platform::AudioSession&)>;

  explicit SessionWorker(platform::AudioBackend backend);
  ~SessionWorker();
  SessionWorker(const SessionWorker&) = delete;
  SessionWorker& operator=(const SessionWorker&) = delete;

  // The job's outcome, or the session's failure; nothing when it missed the deadline. A worker
  // that cannot be started fails the job with the reason.
  std::optional<Status> run(Job job, std::chrono::milliseconds deadline);

  struct Shared;

 private:
  Status ensure_idle_worker();
  void retire();

  platform::AudioBackend backend_;
  std::shared_ptr<Shared> worker_;
};

// Kept workers for the jobs of the commands, which may come several at once: each job takes an
// idle worker, or a new one, and gives it back after.
class SessionPool {
 public:
  std::optional<Status> run(const platform::AudioBackend& backend, SessionWorker::Job job,
                            std::chrono::milliseconds deadline);

 private:
  std::mutex mutex_;
  std::shared_ptr<platform::AudioSystem> system_;  // whose workers are kept
  std::vector<std::unique_ptr<SessionWorker>> idle_;
};

// The pool of the commands' jobs, for the life of the process.
SessionPool& command_sessions();

}  // namespace vexolin_lib
