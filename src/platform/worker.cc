#include "platform/worker.h"

#include <condition_variable>
#include <deque>
#include <mutex>

#include "platform/thread.h"

namespace varnel::platform {
namespace {

class InlineWorker final : public Worker {
 public:
  uint64_t post(std::function<void()> task) override {
    task();
    return ++posted_;
  }
  void waitFor(uint64_t) override {}
  void runOrWaitFor(uint64_t) override {}
  bool threaded() const override { return false; }

 private:
  uint64_t posted_ = 0;
};

/// The queue between the caller and the thread. The caller sleeps only when
/// it waits for a task that has not run, the thread only when the queue is
/// empty, and each wakes the other only when that one sleeps: a hand-over
/// costs one lock and at most one wake-up.
class ThreadWorker final : public Worker {
 public:
  ThreadWorker() = default;
  ~ThreadWorker() override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_one();
    if (thread_) thread_->join();
  }

  bool start() {
    thread_ = startThread([this] { run(); });
    return thread_ != nullptr;
  }

  uint64_t post(std::function<void()> task) override {
    bool sleeping;
    uint64_t ticket;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      tasks_.push_back(std::move(task));
      ticket = ++posted_;
      sleeping = sleeping_;
    }
    if (sleeping) wake_.notify_one();
    return ticket;
  }

  void waitFor(uint64_t ticket) override {
    std::unique_lock<std::mutex> lock(mutex_);
    while (finished_ < ticket) {
      waiting_ = true;
      done_.wait(lock);
    }
    waiting_ = false;
  }

  void runOrWaitFor(uint64_t ticket) override {
    std::deque<std::function<void()>> taken;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      if (finished_ >= ticket) return;
      // Every task not started comes along, later ones too: they must run
      // after these, and the thread would otherwise start them meanwhile.
      taken.swap(tasks_);
      while (running_) {
        waiting_ = true;
        done_.wait(lock);
      }
      waiting_ = false;
    }
    for (std::function<void()>& task : taken) task();
    std::lock_guard<std::mutex> lock(mutex_);
    finished_ += taken.size();
  }

  bool threaded() const override { return true; }

 private:
  void run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      while (tasks_.empty() && !stopping_) {
        sleeping_ = true;
        wake_.wait(lock);
        sleeping_ = false;
      }
      if (tasks_.empty()) return;
      std::function<void()> task = std::move(tasks_.front());
      tasks_.pop_front();
      running_ = true;
      lock.unlock();
      task();
      lock.lock();
      running_ = false;
      ++finished_;
      if (waiting_) done_.notify_one();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;             ///< the thread waits here for tasks
  std::condition_variable done_;             ///< the caller waits here for a ticket
  std::deque<std::function<void()>> tasks_;  ///< not started yet, the next first
  uint64_t posted_ = 0;
  uint64_t finished_ = 0;
  bool sleeping_ = false;  ///< the thread waits on `wake_`
  bool running_ = false;   ///< the thread runs a task taken from `tasks_`
  bool waiting_ = false;   ///< the caller waits on `done_`
  bool stopping_ = false;  ///< the destructor asks the thread to end
  std::unique_ptr<Thread> thread_;
};

}  // namespace

std::unique_ptr<Worker> makeInlineWorker() {
  return std::make_unique<InlineWorker>();
}

std::unique_ptr<Worker> startThreadWorker() {
  auto worker = std::make_unique<ThreadWorker>();
  if (!worker->start()) return makeInlineWorker();
  return worker;
}

}  // namespace varnel::platform
