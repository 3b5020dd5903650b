// The comparison scan spread over several threads.
//
// The caller reads both files in batches of 1 MiB. Within a batch, a
// position before which kEqualRunThatEndsBlock pairs in a row are equal is a
// quiet point: whatever came before, no block is open there, so the pairs
// after it are grouped into blocks the same way whoever scans them. The
// stretch between a batch's first and last quiet points is cut at quiet
// points into ranges, each compared by a fresh collector on a helper thread
// into the records a patch file holds, while the caller reads the next
// batch; the caller then puts them into the sink in order, and scans the
// batch's edges and any range that could not be taken whole itself. A range
// is taken whole only when the caller's collector, too, has no block open
// where it begins, so the sink gets the very bytes a scan on one thread
// gives it even where a quiet point was misjudged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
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

/// Starts one helper of a split scan; null where none can be started.
using HelperStart = std::function<std::unique_ptr<platform::Worker>()>;

/// A worker with a thread of its own; null where the system starts no
/// threads (the web module).
std::unique_ptr<platform::Worker> startScanHelper();

/// `scanFiles`, reading `batchSize` bytes of each file at a time (in reads of
/// `chunkSize`). A batch that follows one crowded with blocks is compared by
/// `helperCount` helpers, started through `startHelper` when first needed,
/// while the caller reads the next batch; any other
/// is compared chunk by chunk as it is read. The sink gets the same bytes,
/// the collector the same totals and the result is the one `scanFiles`
/// gives; without helpers, or for a sink that takes no ready-made records,
/// it is `scanFiles`. `progress` is called after every batch.
ScanEnd scanFilesSplit(platform::File& original, platform::File& patched, uint64_t size,
                       BlockCollector& collector, unsigned helperCount,
                       const HelperStart& startHelper, size_t batchSize = kScanBatchSize,
                       size_t chunkSize = kScanChunkSize, const ScanProgress& progress = {});

}  // namespace varnel
