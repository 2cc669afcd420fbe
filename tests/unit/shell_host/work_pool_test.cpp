// The shell's pools: work that throws is dropped work, and the pool and the program go on.
#include "base/work_pool.hpp"

#include <future>
#include <memory>
#include <stdexcept>

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

TEST(WorkPool, ATaskThatThrowsIsDroppedAndTheNextRuns) {
  // Lives as long as the process, as the shell's pools do: its workers are still waiting for
  // work when the process ends, instead of leaving while it ends.
  static auto& pool = *new vexolin_lib::WorkPool;
  auto released = std::make_shared<std::promise<void>>();
  auto gone = released->get_future();
  // What the throwing task holds is let go, as a command's responder would be.
  struct Holder {
    explicit Holder(std::shared_ptr<std::promise<void>> promise) : released(std::move(promise)) {}
    Holder(const Holder&) = delete;
    Holder& operator=(const Holder&) = delete;
    ~Holder() { released->set_value(); }
    std::shared_ptr<std::promise<void>> released;
  };
  pool.submit([holder = std::make_shared<Holder>(released)] {
    throw std::runtime_error("a task that fails");
  });
  released.reset();
  ASSERT_EQ(gone.wait_for(10s), std::future_status::ready) << "the task's hold let go";
  std::promise<int> next;
  auto answered = next.get_future();
  pool.submit([&next] { next.set_value(7); });
  ASSERT_EQ(answered.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(answered.get(), 7);
  const auto status = pool.run_and_wait([] { throw std::runtime_error("blocking work fails"); });
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error(), "the blocking task failed: blocking work fails");
}

}  // namespace
