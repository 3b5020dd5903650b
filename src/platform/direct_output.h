// An output written in place under its final name, for the outputs that no
// replacement can be made for (see `Env::createReplacement`): a directory
// that is not writable, a file whose identity a replacement would not keep,
// a device or a pipe.
//
// Such a file holds the new output only in part while it is written, and a
// patch or a self-applying executable cut short can pass for a whole,
// shorter one. So stop requests are held from the open to the end, and an
// output that is not written whole (a failed write or close, a stop, a
// failure that ends the run meanwhile) is emptied before the run ends.
#pragma once

#include <memory>
#include <string>

#include "platform/env.h"

namespace varnel::platform {

/// A file of an environment opened for writing under `name`, created or
/// truncated, with stop requests held for as long as the output is open.
class DirectOutput final : public Output {
 public:
  /// Holds the stop requests of `env`, which must outlive the output, then
  /// opens `name` there; see `opened`.
  DirectOutput(Env& env, std::string name);

  /// Empties an output that was not committed (a write failed, or a failure
  /// ends the run) and ends the hold, which ends the run for a stop
  /// recorded meanwhile.
  ~DirectOutput() override;
  DirectOutput(const DirectOutput&) = delete;
  DirectOutput& operator=(const DirectOutput&) = delete;

  /// Whether the file could be opened. An output that could not is left as
  /// it was and holds nothing any more.
  bool opened() const { return file_ != nullptr; }

  /// The file, open for writing; only when `opened`.
  File& file() override { return *file_; }

  /// Gives the file, once written, the execute permissions that the file
  /// `source` has, as `Env::copyExecutePermission` does.
  void addExecutePermissionOf(const std::string& source) override { executeSource_ = source; }

  /// Flushes the file written whole to stable storage and closes it. When
  /// the flush or the close fails or a stop has been recorded, the file is
  /// emptied instead. Then the hold ends: a recorded
  /// stop ends the run there. False when the output was not written whole.
  bool commit() override;

 private:
  /// Cuts the open file to no bytes and closes it.
  void empty();

  /// Ends the hold, once.
  void release();

  Env& env_;
  std::string name_;
  std::unique_ptr<File> file_;
  std::string executeSource_;
  bool committed_ = false;
  bool held_ = false;
};

/// The output for `name` in `env`, which must outlive it: a replacement
/// where `Env::createReplacement` can make one, otherwise `name` written in
/// place as a `DirectOutput`; nullptr when neither can be opened.
std::unique_ptr<Output> openOutput(Env& env, const std::string& name);

}  // namespace varnel::platform
