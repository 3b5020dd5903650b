#include "platform/direct_output.h"

#include <utility>

#include "platform/system_cause.h"

namespace varnel::platform {

DirectOutput::DirectOutput(std::string name) : name_(std::move(name)) {
  env().holdStops(true);
  held_ = true;
  file_ = env().openForWriting(name_);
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
  if (env().stopRequested() || !file_->sync() || env().stopRequested()) {
    empty();
    release();
    return false;
  }
  if (!file_->close()) {
    // A delayed write error: the file is closed already, so it is emptied
    // by opening it once more with truncation.
    file_.reset();
    KeptSystemCause cause;
    env().openForWriting(name_);
    release();
    return false;
  }
  if (!executeSource_.empty()) env().copyExecutePermission(executeSource_, name_);
  release();
  return true;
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
  env().holdStops(false);
}

}  // namespace varnel::platform
