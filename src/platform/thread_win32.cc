/*
 * Runs a function on a Windows thread that gets the Win32Thread itself as its argument, so the
 * destructor waits for the thread before body_ is destroyed.
 */
#include <process.h>
#include <windows.h>

#include "platform/thread.h"

namespace varnel::platform {
namespace {

class Win32Thread final : public Thread {
 public:
  explicit Win32Thread(std::function<void()> body) : body_(std::move(body)) {}
  ~Win32Thread() override { join(); }

  bool start() {
    // _beginthreadex, not CreateThread: the C runtime sets up its own state
    // for the thread.
    handle_ =
        reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, &Win32Thread::run, this, 0, nullptr));
    return handle_ != nullptr;
  }

  void join() override {
    // Null after a failed start or an earlier join, so the handle is never waited on or closed
    // twice.
    if (handle_ == nullptr) return;
    WaitForSingleObject(handle_, INFINITE);
    CloseHandle(handle_);
    handle_ = nullptr;
  }

 private:
  static unsigned __stdcall run(void* self) {
    static_cast<Win32Thread*>(self)->body_();
    return 0;
  }

  std::function<void()> body_;
  HANDLE handle_ = nullptr;
};

}  // namespace

std::unique_ptr<Thread> startThread(std::function<void()> body) {
  auto thread = std::make_unique<Win32Thread>(std::move(body));
  // After a failed start handle_ is null, so destroying the object here waits for nothing.
  if (!thread->start()) return nullptr;
  return thread;
}

}  // namespace varnel::platform
