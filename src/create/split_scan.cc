#include "create/split_scan.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <new>
#include <optional>
#include <vector>

#include "base/small_copy.h"
#include "patch/record_head.h"

namespace varnel {
namespace {

/// No quiet point.
constexpr size_t kNone = SIZE_MAX;

/// How far a quiet point is looked for from a batch's edges and from each
/// cut's first choice; an input with none that near (every byte changed) is
/// scanned on one thread.
constexpr size_t kQuietSearch = 4096;

/// The shortest range worth handing to another thread.
constexpr size_t kShortestRange = size_t{64} << 10;

/// The smallest `i` in [from + kEqualRunThatEndsBlock, to] before which
/// kEqualRunThatEndsBlock pairs are equal; kNone when there is none.
size_t firstQuiet(const uint8_t* original, const uint8_t* patched, size_t from, size_t to) {
  unsigned run = 0;
  for (size_t i = from; i < to; ++i) {
    run = original[i] == patched[i] ? run + 1 : 0;
    if (run == kEqualRunThatEndsBlock) return i + 1;
  }
  return kNone;
}

/// The largest such `i` in [from + kEqualRunThatEndsBlock, to]; kNone when
/// there is none.
size_t lastQuiet(const uint8_t* original, const uint8_t* patched, size_t from, size_t to) {
  unsigned run = 0;
  for (size_t i = to; i > from; --i) {
    run = original[i - 1] == patched[i - 1] ? run + 1 : 0;
    if (run == kEqualRunThatEndsBlock) return i - 1 + kEqualRunThatEndsBlock;
  }
  return kNone;
}

/// A sink that encodes whole blocks into records at a place given, as a
/// patch file holds them. A range between quiet points, fed in one piece,
/// gives whole blocks alone; a block given in parts marks the range as one
/// the caller must scan itself.
class RecordWriter final : public BlockSink {
 public:
  RecordWriter(uint8_t* out, PatchLayout layout)
      : out_(out), layout_(layout), head_(RecordHead::encodedSize(layout)) {}

  void addBlock(uint64_t offset, const uint8_t* original, const uint8_t* patched,
                size_t count) override {
    uint8_t* at = out_ + used_;
    RecordHead{offset, count}.encodeTo(at, layout_);
    copySmall(at + head_, original, count);
    copySmall(at + head_ + count, patched, count);
    used_ += head_ + 2 * count;
  }
  void openBlock(uint64_t) override { parted_ = true; }
  void addPairs(const uint8_t*, const uint8_t*, size_t) override { parted_ = true; }
  void closeBlock() override { parted_ = true; }

  /// The record bytes written.
  size_t used() const { return used_; }

  /// Whether a block came in parts.
  bool parted() const { return parted_; }

 private:
  uint8_t* out_;
  PatchLayout layout_;
  size_t head_;
  size_t used_ = 0;
  bool parted_ = false;
};

/// Bytes that begin at the start of a page: the system's copy out of its
/// page cache, which begins at one too, is several times slower into a
/// place 1 to 63 bytes past a page start, as the heap's large blocks are.
class PageAligned {
 public:
  explicit PageAligned(size_t size)
      : data_(static_cast<uint8_t*>(::operator new(size, kAlignment))) {}
  ~PageAligned() { ::operator delete(data_, kAlignment); }
  PageAligned(const PageAligned&) = delete;
  PageAligned& operator=(const PageAligned&) = delete;

  uint8_t* get() const { return data_; }

 private:
  static constexpr std::align_val_t kAlignment{4096};
  uint8_t* data_;
};

/// One range of a batch and what its scan found.
struct Range {
  size_t begin = 0;
  size_t end = 0;
  uint8_t* records = nullptr;  ///< room for twice the range's pairs
  size_t used = 0;
  uint64_t byteTotal = 0;
  uint64_t blockCount = 0;
  bool whole = false;  ///< the scan ended with its blocks whole and none open
};

// A range's records never need more than two bytes per pair: every block of
// L pairs is followed by at least kEqualRunThatEndsBlock equal pairs inside
// the range, so a record of at most 2 L + 16 bytes stands for at least
// L + 8 pairs.
static_assert(RecordHead::kWideEncodedSize <= 2 * kEqualRunThatEndsBlock);

/// Scans `range` of a batch whose first pair is at `base` of the inputs.
void scanRange(const uint8_t* original, const uint8_t* patched, uint64_t base, PatchLayout layout,
               Range& range) {
  RecordWriter writer(range.records, layout);
  BlockCollector collector(writer, base + range.begin);
  collector.feed(original + range.begin, patched + range.begin, range.end - range.begin);
  range.used = writer.used();
  range.byteTotal = collector.byteTotal();
  range.blockCount = collector.blockCount();
  range.whole = !writer.parted() && !collector.blockOpen();
}

/// Cuts [first, last) of a batch at quiet points into at most `parts`
/// ranges of at least kShortestRange pairs each.
void cutRanges(const uint8_t* original, const uint8_t* patched, size_t first, size_t last,
               size_t parts, uint8_t* records, std::vector<Range>& ranges) {
  ranges.clear();
  size_t begin = first;
  for (size_t part = 1; part < parts; ++part) {
    const size_t choice = first + (last - first) / parts * part;
    if (choice < begin + kShortestRange || choice + kShortestRange > last) continue;
    const size_t cut = firstQuiet(original, patched, choice, std::min(last, choice + kQuietSearch));
    if (cut == kNone || cut + kShortestRange > last) continue;
    ranges.push_back({begin, cut, records + 2 * (begin - first)});
    begin = cut;
  }
  ranges.push_back({begin, last, records + 2 * (begin - first)});
}

/// The helper threads of one scan, started when a batch first needs them;
/// waits, however the scan ends, for every range handed out.
class Helpers {
 public:
  Helpers(unsigned count, const HelperStart& start) : count_(count), start_(start) {}
  ~Helpers() {
    for (size_t i = 0; i < workers_.size(); ++i) {
      if (tickets_[i] != 0) workers_[i]->waitFor(tickets_[i]);
    }
  }
  Helpers(const Helpers&) = delete;
  Helpers& operator=(const Helpers&) = delete;

  /// Starts the helpers unless they run already; false where none can be.
  bool ready() {
    if (!workers_.empty() || failed_) return !failed_;
    for (unsigned i = 0; i < count_; ++i) {
      std::unique_ptr<platform::Worker> worker = start_ ? start_() : nullptr;
      if (!worker) break;
      workers_.push_back(std::move(worker));
    }
    tickets_.assign(workers_.size(), 0);
    failed_ = workers_.empty();
    return !failed_;
  }

  /// The helpers started.
  size_t size() const { return workers_.size(); }

  /// Hands `task` to helper `index`.
  void post(size_t index, std::function<void()> task) {
    tickets_[index] = workers_[index]->post(std::move(task));
  }

  /// Returns once the task of helper `index` has run.
  void await(size_t index) {
    if (tickets_[index] == 0) return;
    workers_[index]->runOrWaitFor(tickets_[index]);
    tickets_[index] = 0;
  }

 private:
  unsigned count_;
  const HelperStart& start_;
  bool failed_ = false;
  std::vector<std::unique_ptr<platform::Worker>> workers_;
  std::vector<uint64_t> tickets_;
};

/// One batch of both files, read by the caller and compared while the next
/// is read.
struct Batch {
  explicit Batch(size_t size) : original(size), patched(size), records(2 * size) {}

  PageAligned original;
  PageAligned patched;
  PageAligned records;        ///< the ranges' records, each at twice its distance from `first`
  uint64_t base = 0;          ///< the position of the batch's first pair in the inputs
  size_t count = 0;           ///< the pairs read
  size_t last = 0;            ///< where the split part ends
  bool split = false;         ///< the middle went to the helpers
  uint64_t blocksBefore = 0;  ///< the collector's count of blocks before the batch
  std::vector<Range> ranges;
};

/// Begins the comparison of `batch`: where it has quiet points near both
/// edges, the pairs up to the first one go to `collector` and the rest up to
/// the last one to the helpers in ranges; otherwise the whole batch goes to
/// `collector`.
void startBatch(Batch& batch, BlockCollector& collector, PatchLayout layout, Helpers& helpers) {
  const uint8_t* original = batch.original.get();
  const uint8_t* patched = batch.patched.get();
  const size_t count = batch.count;
  const size_t edge = std::min(count, kQuietSearch);
  const size_t first = count >= 2 * kShortestRange ? firstQuiet(original, patched, 0, edge) : kNone;
  const size_t last = first == kNone ? kNone : lastQuiet(original, patched, count - edge, count);
  batch.split = last != kNone && last >= first + 2 * kShortestRange;
  if (!batch.split) {
    collector.feed(original, patched, count);
    return;
  }
  batch.last = last;
  // By the first quiet point the open block, if any, has ended.
  collector.feed(original, patched, first);
  cutRanges(original, patched, first, last, helpers.size(), batch.records.get(), batch.ranges);
  const uint64_t base = batch.base;
  for (size_t i = 0; i < batch.ranges.size(); ++i) {
    Range& range = batch.ranges[i];
    helpers.post(i, [=, &range] { scanRange(original, patched, base, layout, range); });
  }
}

/// Ends the comparison of `batch`: the helpers' records go to `sink` in
/// order (a range they could not take whole is scanned here), then the
/// pairs after the last quiet point to `collector`.
void finishBatch(Batch& batch, BlockCollector& collector, BlockSink& sink, Helpers& helpers) {
  if (!batch.split) return;
  const uint8_t* original = batch.original.get();
  const uint8_t* patched = batch.patched.get();
  for (size_t i = 0; i < batch.ranges.size(); ++i) {
    helpers.await(i);
    const Range& range = batch.ranges[i];
    if (range.whole && !collector.blockOpen()) {
      sink.addRecords(range.records, range.used);
      collector.countScanned(range.end - range.begin, range.byteTotal, range.blockCount);
    } else {
      collector.feed(original + range.begin, patched + range.begin, range.end - range.begin);
    }
  }
  collector.feed(original + batch.last, patched + batch.last, batch.count - batch.last);
  batch.split = false;
}

/// Reads the next `wanted` pairs of both files into `originalBytes` and
/// `patchedBytes`, chunk by chunk and each file in turn as the scan on one
/// thread does, counting them in `count`; says which file came short, if one
/// did. With `feed`, each chunk goes to it as soon as it is read, and is read
/// where the last one was, which the processor's cache still holds.
std::optional<ScanEnd> readChunks(platform::File& original, platform::File& patched,
                                  uint8_t* originalBytes, uint8_t* patchedBytes, size_t wanted,
                                  size_t chunkSize, BlockCollector* feed, size_t& count) {
  count = 0;
  while (count < wanted) {
    const size_t piece = std::min(chunkSize, wanted - count);
    const size_t at = feed != nullptr ? 0 : count;
    const int64_t gotOriginal = original.read(originalBytes + at, piece);
    const int64_t gotPatched = patched.read(patchedBytes + at, piece);
    const auto both = static_cast<size_t>(std::max<int64_t>(0, std::min(gotOriginal, gotPatched)));
    if (feed != nullptr && both > 0) feed->feed(originalBytes + at, patchedBytes + at, both);
    count += both;
    if (both < piece) {
      return gotOriginal != static_cast<int64_t>(piece) ? ScanEnd::kOriginalShort
                                                        : ScanEnd::kPatchedShort;
    }
  }
  return std::nullopt;
}

/// Whether `blocks` blocks in `pairs` pairs lie close enough together for a
/// split to pay. Where they are few, the scan is little more than a compare
/// of memory, which one thread does at once on each chunk it has just read,
/// while still in the processor's cache; handing it to other threads costs
/// more than it saves.
bool crowded(uint64_t blocks, uint64_t pairs) {
  constexpr uint64_t kCrowdedSpacing = 64;
  return blocks * kCrowdedSpacing >= pairs;
}

}  // namespace

std::unique_ptr<platform::Worker> startScanHelper() {
  std::unique_ptr<platform::Worker> worker = platform::startThreadWorker();
  if (!worker->threaded()) return nullptr;
  return worker;
}

ScanEnd scanFilesSplit(platform::File& original, platform::File& patched, uint64_t size,
                       BlockCollector& collector, unsigned helperCount,
                       const HelperStart& startHelper, size_t batchSize, size_t chunkSize,
                       const ScanProgress& progress) {
  BlockSink& sink = collector.sink();
  const std::optional<PatchLayout> layout = sink.recordLayout();
  if (helperCount == 0 || size < 2 * kShortestRange || !layout) {
    return scanFiles(original, patched, size, collector, chunkSize, progress);
  }
  chunkSize = std::max<size_t>(chunkSize, 1);
  batchSize = std::max(batchSize, chunkSize);
  // Two batches: the helpers compare one while the next is read.
  // The chunks of batches compared as they are read, one place for all.
  PageAligned chunkOriginal(chunkSize);
  PageAligned chunkPatched(chunkSize);
  // Two batches, made when first needed: the helpers compare one while the
  // next is read.
  std::unique_ptr<Batch> batches[2];
  // A file may still be reading a batch it filled: both let go of them
  // before the buffers go.
  SettleBothOnExit settle{original, patched};
  // Declared after the batches, so that the helpers are done with them
  // before they go.
  Helpers helpers(helperCount, startHelper);
  // Where no helper starts, or the memory for the batches is not to be had
  // (a run under an address-space limit), every batch is compared as read.
  bool canSplit = true;
  const auto readyToSplit = [&] {
    if (!canSplit || batches[0]) return canSplit;
    canSplit = helpers.ready();
    if (!canSplit) return false;
    try {
      for (std::unique_ptr<Batch>& batch : batches) {
        batch = std::make_unique<Batch>(batchSize);
        batch->ranges.reserve(helpers.size());
      }
    } catch (const std::bad_alloc&) {
      for (std::unique_ptr<Batch>& batch : batches) batch.reset();
      canSplit = false;
    }
    return canSplit;
  };
  Batch* previous = nullptr;
  uint64_t done = 0;
  std::optional<ScanEnd> shortEnd;
  // Whether the last batch measured was crowded with blocks: the next one is
  // then read whole and split, and otherwise compared chunk by chunk as it
  // is read.
  bool busy = false;
  const auto finishPrevious = [&] {
    if (previous == nullptr) return;
    finishBatch(*previous, collector, sink, helpers);
    busy = crowded(collector.blockCount() - previous->blocksBefore, previous->count);
    if (progress) progress(done);
    previous = nullptr;
  };
  size_t next = 0;
  while (done < size && !shortEnd) {
    const auto wanted = static_cast<size_t>(std::min<uint64_t>(batchSize, size - done));
    if (!busy || !readyToSplit()) {
      // Its pairs come after the previous batch's.
      finishPrevious();
      const uint64_t blocksBefore = collector.blockCount();
      size_t count = 0;
      shortEnd = readChunks(original, patched, chunkOriginal.get(), chunkPatched.get(), wanted,
                            chunkSize, &collector, count);
      done += count;
      busy = crowded(collector.blockCount() - blocksBefore, count);
      if (count > 0 && progress) progress(done);
      continue;
    }
    Batch& batch = *batches[next];
    next ^= 1;
    batch.base = done;
    shortEnd = readChunks(original, patched, batch.original.get(), batch.patched.get(), wanted,
                          chunkSize, nullptr, batch.count);
    finishPrevious();
    if (batch.count == 0) break;
    done += batch.count;
    batch.blocksBefore = collector.blockCount();
    startBatch(batch, collector, *layout, helpers);
    previous = &batch;
  }
  finishPrevious();
  collector.finish();
  return shortEnd.value_or(ScanEnd::kComplete);
}

}  // namespace varnel
