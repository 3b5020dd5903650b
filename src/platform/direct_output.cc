#include "platform/direct_output.h"

#include <memory>
#include <utility>

#include "platform/system_cause.h"

namespace varnel::platform {

DirectOutput::DirectOutput(Env& env, std::string name) : env_(env), name_(std::move(name)) {
  env_.holdStops(true);
  held_ = true;
  file_ = env_.openForWriting(name_);
}

DirectOutput::~DirectOutput() {
  if (file_ && !committed_) empty();
  release();
}

bool DirectOutput::commit() {
  if (!file_ || committed_) return false;
  committed_ = true;
  // Stored before success is reported, as a replacement is; a flush that
  // fails is a failed write.
  if (env_.stopRequested() || !file_->sync() || env_.stopRequested()) {
    empty();
    release();
    return false;
  }
  if (!file_->close()) {
    // A delayed write error: the file is closed already, so it is emptied
    // by opening it once more with truncation.
    file_.reset();
    KeptSystemCause cause;
    env_.openForWriting(name_);
    release();
    return false;
  }
  if (!executeSource_.empty()) env_.copyExecutePermission(executeSource_, name_);
  release();
  return true;
}

std::unique_ptr<Output> openOutput(Env& env, const std::string& name) {
  if (std::unique_ptr<ReplacementFile> replacement = env.createReplacement(name)) {
    return replacement;
  }
  auto direct = std::make_unique<DirectOutput>(env, name);
  if (!direct->opened()) return nullptr;
  return direct;
}

void DirectOutput::empty() {
  // Cut through the open file itself: a pipe or a device keeps nothing
  // anyway, and opening it again could wait for a reader.
  file_->truncate();
  file_->close();
}

void DirectOutput::release() {
  if (!held_) return;
  held_ = false;
  env_.holdStops(false);
}

}  // namespace varnel::platform
