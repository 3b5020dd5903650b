// A bound on the size of any single allocation while the tool handles one
// input, so that a length field that makes the tool ask for more memory than
// the input could justify is a finding, not merely a slow run.
//
// The bound is checked through the sanitizer runtime's allocation hooks; in a
// build without AddressSanitizer the watch does nothing.
#pragma once

#include <cstddef>

#include "apply/target_digest_workers.h"

namespace varnel::fuzz {

/// The fixed buffers the tool may allocate whatever the input: the copy
/// buffer of the extraction and the comparison piece of the checking pass
/// (1 MiB each, never at once), the scan's chunk buffers, the patch reader's
/// buffer and the buffers that carry a large target to its digests' worker
/// (the largest of them), with room to spare.
inline constexpr size_t kFixedBuffers = TargetDigestWorkers::kBufferBytes + (512u << 10);

/// The largest single allocation allowed for an input of `inputSize` bytes:
/// the fixed buffers, or twice the input, whichever is more. No stored length
/// may make the tool allocate more than the file holds.
inline size_t allocationLimitFor(size_t inputSize) {
  return kFixedBuffers > 2 * inputSize ? kFixedBuffers : 2 * inputSize;
}

/// While alive, aborts with a stack trace on any allocation of more than
/// `limit` bytes. Watches do not nest.
class AllocationWatch {
 public:
  explicit AllocationWatch(size_t limit);
  ~AllocationWatch();
  AllocationWatch(const AllocationWatch&) = delete;
  AllocationWatch& operator=(const AllocationWatch&) = delete;
};

}  // namespace varnel::fuzz
