// Real file systems for the fault tests: a small tmpfs that can be filled up
// or made read-only, and a read-only bind mount. Mounting needs root; every
// helper reports a refusal so that a test can skip.
#pragma once

#include <cstddef>
#include <filesystem>

namespace varnel::e2e {

/// A tmpfs mounted for the length of a test, unmounted at its end.
class TmpfsMount {
 public:
  /// Creates `where` and mounts a tmpfs there with `options` ("size=64k").
  TmpfsMount(const std::filesystem::path& where, const char* options);
  ~TmpfsMount();
  TmpfsMount(const TmpfsMount&) = delete;
  TmpfsMount& operator=(const TmpfsMount&) = delete;

  /// Whether the mount succeeded.
  bool mounted() const { return mounted_; }
  /// Remounts the file system read-only; false when that is refused.
  bool makeReadOnly();
  /// Fills the file system with one file, then frees `freePages` pages of
  /// it again; false when the space is not as expected afterwards.
  bool fillLeaving(size_t freePages);

 private:
  std::filesystem::path where_;
  bool mounted_ = false;
};

/// `source` bound at `where` and the binding remounted read-only, for the
/// length of a test; the files stay writable under `source`.
class ReadOnlyBind {
 public:
  /// Creates `where` and binds `source` there read-only.
  ReadOnlyBind(const std::filesystem::path& source, const std::filesystem::path& where);
  ~ReadOnlyBind();
  ReadOnlyBind(const ReadOnlyBind&) = delete;
  ReadOnlyBind& operator=(const ReadOnlyBind&) = delete;

  /// Whether the binding exists and is read-only.
  bool mounted() const { return readOnly_; }

 private:
  std::filesystem::path where_;
  bool bound_ = false;
  bool readOnly_ = false;
};

}  // namespace varnel::e2e
