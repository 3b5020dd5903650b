#include "platform/worker.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace varnel::platform {
namespace {

// Both kinds run the tasks in the order given, and a ticket waited for
// means that task and all before it have run, their effects visible.
TEST(WorkerTest, RunsTasksInOrderAndWaitsByTicket) {
  for (bool threaded : {true, false}) {
    std::unique_ptr<Worker> worker = threaded ? startThreadWorker() : makeInlineWorker();
    EXPECT_EQ(worker->threaded(), threaded);
    std::vector<int> ran;
    uint64_t ticket = 0;
    for (int i = 0; i < 1000; ++i) {
      const uint64_t got = worker->post([&ran, i] { ran.push_back(i); });
      EXPECT_EQ(got, ticket + 1);
      ticket = got;
      if (i == 499) {
        worker->waitFor(ticket);
        ASSERT_EQ(ran.size(), 500u) << threaded;
      }
    }
    worker->waitFor(ticket);
    ASSERT_EQ(ran.size(), 1000u);
    for (int i = 0; i < 1000; ++i) EXPECT_EQ(ran[static_cast<size_t>(i)], i);
  }
}

// Tasks taken back by the caller run in the order given, after those the
// thread ran, whichever side runs each; a ticket already run returns at
// once.
TEST(WorkerTest, TakenBackTasksKeepTheirOrder) {
  for (bool threaded : {true, false}) {
    std::unique_ptr<Worker> worker = threaded ? startThreadWorker() : makeInlineWorker();
    std::vector<int> ran;
    for (int round = 0; round < 200; ++round) {
      uint64_t middle = 0;
      for (int i = 0; i < 10; ++i) {
        const uint64_t ticket = worker->post([&ran, round, i] { ran.push_back(round * 10 + i); });
        if (i == 4) middle = ticket;
      }
      worker->runOrWaitFor(middle);
      ASSERT_GE(ran.size(), static_cast<size_t>(round * 10 + 5));
      worker->runOrWaitFor(middle);
    }
    worker->waitFor(2000);
    ASSERT_EQ(ran.size(), 2000u);
    for (int i = 0; i < 2000; ++i) ASSERT_EQ(ran[static_cast<size_t>(i)], i) << threaded;
  }
}

// A worker ended with tasks still queued runs them before its thread ends.
TEST(WorkerTest, RunsWhatIsQueuedBeforeItEnds) {
  int ran = 0;
  {
    std::unique_ptr<Worker> worker = startThreadWorker();
    for (int i = 0; i < 100; ++i) worker->post([&ran] { ++ran; });
  }
  EXPECT_EQ(ran, 100);
}

}  // namespace
}  // namespace varnel::platform
