// The one way a run ends early, and every way it can: `failWith` raises one
// of the failures below, which only the entry point catches. There it
// becomes the line "Error: " + message on the error stream and the exit
// status; tests catch it in-process instead.
//
// Each failure's status and message are defined here and nowhere else; the
// manual page's EXIT STATUS section lists the same table. A failure to read
// or write a file also carries what the system said, when a system call was
// what failed, for the entry point to show on request.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/system_cause.h"

namespace varnel {

/// The exit status of a failed run. The values are part of the interface.
enum class Status : uint8_t {
  kMissingValue = 1,    ///< an option that takes a value is the last argument
  kNoPatchFile = 2,     ///< no patch file was named
  kOneCreateName = 3,   ///< only one of the original and the patched file
  kUnreadable = 4,      ///< a file cannot be opened or read
  kUnwritable = 5,      ///< a file cannot be written
  kSizes = 6,           ///< the sizes do not fit
  kIdentical = 7,       ///< the two files are identical
  kNotAPatch = 8,       ///< the patch file is not a valid patch
  kAlreadyPatched = 9,  ///< the target already holds the side the run would write
  kMismatch = 10,       ///< the target holds neither side of a region
  kOutOfMemory = 11,    ///< the run could not get the memory it needed
};

/// `status` as the number the process exits with.
constexpr int exitStatus(Status status) {
  return static_cast<int>(status);
}

/// Whether a failure with `status` may come from a failed system call: a
/// file that could not be opened, read or written.
constexpr bool mayComeFromSystem(Status status) {
  return status == Status::kUnreadable || status == Status::kUnwritable;
}

/// An error that ends the run with `status` after printing `message`. The
/// message is one of the constants below, which live as long as the program.
struct Failure {
  Status status;
  std::string_view message;
  /// The failed system call behind it, when there was one.
  platform::SystemCause cause{};

  /// Two failures are the same when status and message are, whatever the
  /// system said.
  friend constexpr bool operator==(const Failure& a, const Failure& b) {
    return a.status == b.status && a.message == b.message;
  }
};

/// Ends the run with `failure`, carrying the system call whose failure led
/// to it where the failure is one a system call can cause. Never returns.
[[noreturn]] inline void failWith(const Failure& failure) {
  Failure raised = failure;
  if (mayComeFromSystem(failure.status)) raised.cause = platform::lastSystemCause();
  throw raised;
}

/// Every failure of the tool, by what went wrong.
namespace failures {

inline constexpr Failure kNoOriginalName{Status::kMissingValue,
                                         "No name specified for original file"};
inline constexpr Failure kNoPatchedName{Status::kMissingValue,
                                        "No name specified for patched file"};
inline constexpr Failure kNoPatchName{Status::kMissingValue, "No name specified for patchfile"};
inline constexpr Failure kNoMessageName{Status::kMissingValue,
                                        "No name specified for message file"};
inline constexpr Failure kNoCheckName{Status::kMissingValue, "No name specified for file to check"};
inline constexpr Failure kNoVersionName{Status::kMissingValue, "No version specified"};
inline constexpr Failure kNoPatchFile{Status::kNoPatchFile, "No patchfile specified"};
inline constexpr Failure kOneCreateName{Status::kOneCreateName,
                                        "Must specify by original and patched file"};
inline constexpr Failure kOriginalUnreadable{Status::kUnreadable, "Could not open original file"};
inline constexpr Failure kPatchedUnreadable{Status::kUnreadable, "Could not open patched file"};
inline constexpr Failure kMessageUnreadable{Status::kUnreadable, "Could not open message file"};
inline constexpr Failure kPatchUnreadable{Status::kUnreadable, "Could not open patch file"};
inline constexpr Failure kTargetUnreadable{Status::kUnreadable, "Could not open file to patch"};
inline constexpr Failure kImageUnreadable{Status::kUnreadable,
                                          "Cannot use this executable to build embedded patch"};
inline constexpr Failure kTemporaryPatchUnreadable{
    Status::kUnreadable, "Cannot read generated patch from temporary file"};
inline constexpr Failure kPatchUnwritable{Status::kUnwritable, "Can't write to patch file"};
inline constexpr Failure kOutputUnwritable{Status::kUnwritable, "Cannot write to output file"};
inline constexpr Failure kTargetUnwritable{Status::kUnwritable, "Could not write to file to patch"};
inline constexpr Failure kSpoolUnwritable{
    Status::kUnwritable, "Could not keep the bytes to overwrite in a temporary file"};
inline constexpr Failure kSizesDiffer{Status::kSizes, "Files have different sizes"};
inline constexpr Failure kFilesTooLarge{Status::kSizes, "Files are too large to patch"};
inline constexpr Failure kTargetSizeMismatch{Status::kSizes,
                                             "File does not match size recorded in patch"};
inline constexpr Failure kIdentical{Status::kIdentical,
                                    "Nothing to patch, both files are identical"};
inline constexpr Failure kNotAPatch{Status::kNotAPatch, "Not a valid patch file"};
inline constexpr Failure kAlreadyPatched{Status::kAlreadyPatched,
                                         "File is already patched, specify \"--reverse\" to undo"};
/// The same state met by an undo: the file already holds the original side.
inline constexpr Failure kNotPatched{Status::kAlreadyPatched,
                                     "File is not patched, nothing to undo"};
inline constexpr Failure kMismatch{Status::kMismatch,
                                   "Patch does not apply to this file (data mismatch)"};
/// An undo of a patch set made from several versions, run without the
/// version to go back to, or with one the set does not hold.
inline constexpr Failure kUnknownVersion{
    Status::kMismatch,
    "Name the version to go back to with \"--folder-version\", one of those listed"};
inline constexpr Failure kOutOfMemory{Status::kOutOfMemory, "Not enough memory"};

/// Every constant above, in the order of their statuses: the table the
/// manual page and the fuzz targets are checked against.
inline constexpr Failure kAll[] = {
    kNoOriginalName,     kNoPatchedName,     kNoPatchName,
    kNoMessageName,      kNoCheckName,       kNoVersionName,
    kNoPatchFile,        kOneCreateName,     kOriginalUnreadable,
    kPatchedUnreadable,  kMessageUnreadable, kPatchUnreadable,
    kTargetUnreadable,   kImageUnreadable,   kTemporaryPatchUnreadable,
    kPatchUnwritable,    kOutputUnwritable,  kTargetUnwritable,
    kSpoolUnwritable,    kSizesDiffer,       kFilesTooLarge,
    kTargetSizeMismatch, kIdentical,         kNotAPatch,
    kAlreadyPatched,     kNotPatched,        kMismatch,
    kUnknownVersion,     kOutOfMemory,
};

}  // namespace failures

/// Whether `failure` is one of the table, status and message alike.
constexpr bool isKnownFailure(const Failure& failure) {
  for (const Failure& known : failures::kAll) {
    if (known == failure) return true;
  }
  return false;
}

}  // namespace varnel
