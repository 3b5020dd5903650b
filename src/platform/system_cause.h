// The system's own reason for a failure: the call that failed and the error
// number it left (errno on POSIX, GetLastError on Windows), recorded by the
// platform layer at the call, so that a failed run can show why.
//
// A new subject wipes the slot: every open of a file (or of a temporary one,
// or a replacement) forgets what an earlier call left, so that a cause never
// outlives the file it was about. Calls whose failure the tool takes in its
// stride (a removal, an identity, the message file, the viewer) record
// nothing.
#pragma once

#include <string>

namespace varnel::platform {

/// The call that failed and the error number it left; or, with code 0, a
/// refusal of the tool's own that no call reported, in words.
struct SystemCause {
  const char* call = nullptr;  ///< the system call's name; nullptr when nothing failed
  int code = 0;                ///< errno, or GetLastError on Windows; 0 for a refusal
  /// The tool's own words for what the failure means, shown in place of the
  /// system's text where that would not tell (a lock that is held is only
  /// "temporarily unavailable"); nullptr for the system's text.
  const char* meaning = nullptr;

  /// Whether a call failed at all.
  constexpr explicit operator bool() const { return call != nullptr; }
};

/// Records that `call` failed with `code`, which `meaning`, when given,
/// says in the tool's own words.
void noteSystemCause(const char* call, int code, const char* meaning = nullptr);

/// Records that `call` failed, with the error number the system left:
/// errno, or GetLastError on Windows.
void noteFailedCall(const char* call);

/// Records as the cause that `output` was refused for being the same file
/// as `input`, which the cause line then names.
void noteSameFile(const std::string& output, const std::string& input);

/// Forgets the recorded cause: the platform layer starts on a new file.
void forgetSystemCause();

/// The cause recorded last; empty when none was.
SystemCause lastSystemCause();

/// Keeps the recorded cause across a stretch of cleanup calls (an output
/// emptied after its write failed), putting it back when it ends.
class KeptSystemCause {
 public:
  KeptSystemCause() : kept_(lastSystemCause()) {}
  ~KeptSystemCause() { noteSystemCause(kept_.call, kept_.code, kept_.meaning); }
  KeptSystemCause(const KeptSystemCause&) = delete;
  KeptSystemCause& operator=(const KeptSystemCause&) = delete;

 private:
  SystemCause kept_;
};

/// `cause` as a line for a person: the call, the system's text for the
/// error (or the meaning given) and its number, as in
/// "open: No such file or directory (errno 2)"; a refusal's own words as
/// they are.
std::string describeSystemCause(const SystemCause& cause);

}  // namespace varnel::platform
