/*
 * Runs a function on a pthread whose argument is the PosixThread itself, so the object stays at
 * one heap address and its destructor joins before body_ goes away.
 */
#include <pthread.h>

#include "platform/thread.h"

namespace varnel::platform {
namespace {

class PosixThread final : public Thread {
 public:
  explicit PosixThread(std::function<void()> body) : body_(std::move(body)) {}
  ~PosixThread() override { join(); }

  bool start() {
    started_ = pthread_create(&thread_, nullptr, &PosixThread::run, this) == 0;
    return started_;
  }

  void join() override {
    if (started_) pthread_join(thread_, nullptr);
    // Cleared so that the destructor's join after an explicit one does nothing; a pthread may be
    // joined only once.
    started_ = false;
  }

 private:
  static void* run(void* self) {
    static_cast<PosixThread*>(self)->body_();
    return nullptr;
  }

  std::function<void()> body_;
  pthread_t thread_{};
  bool started_ = false;
};

}  // namespace

std::unique_ptr<Thread> startThread(std::function<void()> body) {
  auto thread = std::make_unique<PosixThread>(std::move(body));
  if (!thread->start()) return nullptr;
  return thread;
}

}  // namespace varnel::platform
