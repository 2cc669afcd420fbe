#pragma once
// Audio work on long-lived threads that keep their session (their apartment, their connection
// to the server) from one job to the next: no thread or session is made for a job.
//
// The threads are bounded whatever the stack does. A pool has a fixed number of workers; a job
// takes an idle one, or a new one while the pool is below its size, or else waits in line for
// one within its own deadline. A job that misses its deadline keeps its worker until it ends;
// a job still in line at its deadline never starts. A job that fails on a kept session whose
// connection is gone is tried once more on a fresh session; any failed job makes its worker
// open a fresh session for the next one. A caller may ask for a fresh session: a kept
// connection can miss news a new one has (PipeWire's server drops a change of the default for
// every established client while another client is binding), and only a new one then sees the
// server as it is.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>

#include "base/result.hpp"
#include "platform/audio_system.hpp"

namespace vexolin_lib {

class SessionPool {
 public:
  // Runs on a worker's thread; it hands its results out through what it captured, which must
  // outlive a job that missed its deadline.
  using Job = std::function<Status(platform::AudioSession&)>;
  enum class SessionUse { kept, fresh };

  explicit SessionPool(std::size_t workers);
  // Lets the workers go once their jobs, if any, are over.
  ~SessionPool();
  SessionPool(const SessionPool&) = delete;
  SessionPool& operator=(const SessionPool&) = delete;

  // The job's outcome, or the session's failure; nothing when it did not finish by the
  // deadline. A worker that cannot be started fails the job with the reason.
  std::optional<Status> run(const platform::AudioBackend& backend, Job job,
                            std::chrono::milliseconds deadline, SessionUse use = SessionUse::kept);

  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
};

// As many jobs of the commands as may hang at once in a stack that stopped answering; the jobs
// after them wait in line.
inline constexpr std::size_t kCommandWorkers = 3;

// The pool of the commands' jobs, for the life of the process.
SessionPool& command_sessions();

}  // namespace vexolin_lib
