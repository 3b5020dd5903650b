// The target's own bytes from before a writing pass overwrote them, kept by
// the run so that a pass that cannot finish puts them back without reading
// the patch again: another program may be changing the patch meanwhile.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/env.h"
#include "platform/system_cause.h"
#include "platform/worker.h"

namespace varnel {

/// Ranges of a file, each kept with the bytes it held, in the order they
/// were kept. Up to a bounded amount lives in memory; beyond it everything
/// goes to a private file of its environment (`Env::createSpoolFile`),
/// made when it is first needed, so memory stays bounded however much is
/// kept. Memory that fills up is written to the file by a worker of the
/// environment while the next ranges are kept, so that the caller need not
/// wait for the file; until that write is known to have worked, its bytes
/// stay in memory too, and a failed one is still put back from there.
class Spool {
 public:
  /// How much a spool keeps in memory before it hands it to its file: a
  /// range of 1 MiB (the most a writing pass keeps at once) with room for
  /// its bookkeeping. Twice as much is held while the worker writes.
  static constexpr size_t kMemoryLimit = (size_t{1} << 20) + 64;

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

  /// Room in memory for the `count` bytes that the file holds at some
  /// position, for the caller to fill (a read of the file straight into it)
  /// and then keep with `keepRoom`, before any other call of the spool. Null
  /// when they do not fit in memory or nothing more can be kept: `keep`
  /// then decides.
  uint8_t* room(size_t count);

  /// Keeps the `count` bytes just put where `room(count)` said as what the
  /// file holds at `position`.
  void keepRoom(uint64_t position, size_t count);

  /// Writes every kept range back into `file`, the last kept first, so that
  /// ranges that overlap end up as they were before the first was kept.
  /// Goes on past failures; false when any read or write failed.
  bool putBack(platform::File& file);

  /// Whether anything is kept.
  bool empty() const { return fileSize_ == 0 && memory_.size == 0 && handedOver_.size == 0; }

 private:
  class BackwardReader;

  /// Bytes held in memory: room for `capacity`, of which the first `size`
  /// are kept. What lies past `size` is not filled in.
  struct Buffer {
    std::unique_ptr<uint8_t[]> bytes;
    size_t size = 0;
    size_t capacity = 0;
  };

  /// Makes `buffer` hold at least `needed` bytes, growing it by doubling up
  /// to `limit` (or `needed`, if more).
  static void grow(Buffer& buffer, size_t needed, size_t limit);

  /// Makes room for an entry of `entry` bytes, handing memory over first
  /// when the entry does not fit beside it; false when nothing more can be
  /// kept.
  bool makeRoom(size_t entry);

  /// Hands what memory holds to the worker, to be written at the end of the
  /// file, once the write handed over before has worked. False when the
  /// file cannot be had or a write failed: nothing more can be kept.
  bool spill();

  /// Waits for the write handed over last. When it worked, its bytes count
  /// as the file's; when it failed, they go back before memory's, the
  /// failure (and its cause) stays, and this returns false.
  bool settle();

  platform::Env& env_;
  size_t memoryLimit_;
  Buffer memory_;      ///< The newest kept bytes, after those handed over.
  Buffer handedOver_;  ///< Being written after the file's bytes.
  std::unique_ptr<platform::File> file_;
  uint64_t fileSize_ = 0;                     ///< The file's bytes known to be written.
  bool failed_ = false;                       ///< A write of the file failed: nothing more is kept.
  bool handedOk_ = false;                     ///< Set by the worker: whether its last write worked.
  platform::SystemCause handedCause_;         ///< Set by the worker: why that write failed.
  uint64_t ticket_ = 0;                       ///< The worker's ticket of the last write; 0: none.
  std::unique_ptr<platform::Worker> worker_;  ///< Last, so that it ends first.
};

}  // namespace varnel
