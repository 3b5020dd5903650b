// The target's own bytes from before a writing pass overwrote them, kept by
// the run so that a pass that cannot finish puts them back without reading
// the patch again: another program may be changing the patch meanwhile.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/env.h"

namespace varnel {

/// Ranges of a file, each kept with the bytes it held, in the order they
/// were kept. Up to a bounded amount lives in memory; beyond it everything
/// goes to a private file of its environment (`Env::createSpoolFile`),
/// made when it is first needed, so memory stays bounded however much is
/// kept.
class Spool {
 public:
  /// How much a spool keeps in memory before it starts its file.
  static constexpr size_t kMemoryLimit = size_t{1} << 20;

  /// A spool whose file, when it needs one, comes from `env`, which must
  /// outlive it.
  explicit Spool(platform::Env& env, size_t memoryLimit = kMemoryLimit);
  ~Spool();
  Spool(const Spool&) = delete;
  Spool& operator=(const Spool&) = delete;

  /// Keeps the `count` bytes at `bytes` as what the file holds at
  /// `position`. False when they could not be kept (no file to be had, a
  /// failed write): nothing may then overwrite that range.
  bool keep(uint64_t position, const uint8_t* bytes, size_t count);

  /// Writes every kept range back into `file`, the last kept first, so that
  /// ranges that overlap end up as they were before the first was kept.
  /// Goes on past failures; false when any read or write failed.
  bool putBack(platform::File& file);

  /// Whether anything is kept.
  bool empty() const { return fileSize_ == 0 && memory_.empty(); }

 private:
  class BackwardReader;

  /// Moves what memory holds to the end of the file.
  bool spill();

  platform::Env& env_;
  size_t memoryLimit_;
  std::vector<uint8_t> memory_;  ///< The newest kept bytes, after the file's.
  std::unique_ptr<platform::File> file_;
  uint64_t fileSize_ = 0;
};

}  // namespace varnel
