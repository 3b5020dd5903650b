// A patch file opened and checked as a whole before its target is touched:
// its header, the digests it carries and where its blocks lie.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "apply/patch_records.h"
#include "patch/digest_record.h"
#include "patch/patch_format.h"
#include "platform/env.h"

namespace varnel {

/// An open patch whose records end exactly where the file ends.
struct OpenedPatch {
  std::unique_ptr<platform::File> file;
  PatchHeader header;
  /// The digests of the whole files, as stored; none in patches of earlier
  /// builds and other programs.
  std::optional<FileDigests> digests;
  uint64_t blocksBegin = 0;  ///< Where the first block record starts, after the digest record.
  uint64_t blocksEnd = 0;    ///< Where the last record ends: the end of the file.

  /// The block records, read in the direction of the run.
  PatchRecords records(bool reverse) const {
    return {*file, blocksBegin, blocksEnd, reverse, header.layout};
  }

  /// The digests with the roles of the run: `original` is what the target
  /// must hold before it is written, `patched` what it holds after.
  std::optional<FileDigests> digestsFor(bool reverse) const {
    if (!digests) return std::nullopt;
    return reverse ? digests->reversed() : *digests;
  }
};

/// Prints "Reading patch file: " and `shownName` (the patch's own name when
/// empty), then opens the patch in `env` and checks its magic, its header
/// and that its records end with the file. Ends the run through `failWith`
/// when it cannot be read (`failures::kPatchUnreadable`) or is no whole
/// patch (`failures::kNotAPatch`).
OpenedPatch openPatch(platform::Env& env, const std::string& patchName,
                      const std::string& shownName = {});

/// Checks the patch open in `file` as `openPatch` checks the one it opens,
/// and takes it over; for a patch that lies inside another file.
OpenedPatch checkOpenedPatch(std::unique_ptr<platform::File> file);

}  // namespace varnel
