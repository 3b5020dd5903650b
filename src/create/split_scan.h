// The comparison scan spread over several threads.
//
// The caller reads both files in batches of a few MiB. Within a batch, a
// position before which kEqualRunThatEndsBlock pairs in a row are equal is a
// quiet point: whatever came before, no block is open there, so the pairs
// after it are grouped into blocks the same way whoever scans them. The
// stretch between a batch's first and last quiet points is cut at quiet
// points into ranges, each compared by a fresh collector on a helper thread
// (one on the caller's) into the records a patch file holds; the caller puts
// them into the sink in order, and scans the batch's edges and any range
// that could not be taken whole itself. The sink thus gets the very bytes a
// scan on one thread gives it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "create/scan.h"
#include "platform/env.h"
#include "platform/worker.h"

namespace varnel {

/// The helper threads a create starts for its scan, beside its own.
inline constexpr unsigned kScanHelpers = 3;

/// The bytes of each file read as one batch by a split scan.
inline constexpr size_t kScanBatchSize = size_t{1} << 20;

/// Helper threads for a scan of `size` bytes: `count` workers with threads of
/// their own, or none where the system starts no threads or the files are
/// too small for a split to pay.
std::vector<std::unique_ptr<platform::Worker>> startScanHelpers(uint64_t size,
                                                                unsigned count = kScanHelpers);

/// `scanFiles`, reading `batchSize` bytes of each file at a time (in reads of
/// `chunkSize`) and comparing each batch on the caller's thread and
/// `helpers` together where the collector's sink takes ready-made records.
/// Without helpers, or for another sink, it is `scanFiles`. The sink gets
/// the same calls' bytes, the collector the same totals and the result is
/// the same as `scanFiles` gives; `progress` is called after every batch.
ScanEnd scanFilesSplit(platform::File& original, platform::File& patched, uint64_t size,
                       BlockCollector& collector,
                       std::vector<std::unique_ptr<platform::Worker>>& helpers,
                       size_t batchSize = kScanBatchSize, size_t chunkSize = kScanChunkSize,
                       const ScanProgress& progress = {});

}  // namespace varnel
