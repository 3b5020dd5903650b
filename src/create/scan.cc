#include "create/scan.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <new>

namespace varnel {
namespace {

// A word in which any pair differs can hold no run of kEqualRunThatEndsBlock equal pairs
// between its differences; the word-wise block end search relies on that.
static_assert(kEqualRunThatEndsBlock >= sizeof(uint64_t));

/// Equal stretches up to this length are searched word by word, longer ones
/// with the library's vector compare.
constexpr size_t kWordProbe = 64;
constexpr size_t kCompareStride = 4096;

uint64_t loadWord(const uint8_t* bytes) {
  uint64_t word;
  std::memcpy(&word, bytes, sizeof word);
  return word;
}

/// The number of equal pairs at the low-address end of a non-zero XOR word.
unsigned leadingEqual(uint64_t difference) {
  int bits = std::endian::native == std::endian::little ? std::countr_zero(difference)
                                                        : std::countl_zero(difference);
  return static_cast<unsigned>(bits) / 8;
}

/// The number of equal pairs at the high-address end of a non-zero XOR word.
unsigned trailingEqual(uint64_t difference) {
  int bits = std::endian::native == std::endian::little ? std::countl_zero(difference)
                                                        : std::countr_zero(difference);
  return static_cast<unsigned>(bits) / 8;
}

/// The index of the first differing pair among `count` pairs, or `count`.
size_t firstDifference(const uint8_t* a, const uint8_t* b, size_t count) {
  size_t i = 0;
  // Differences often lie close together: look at the next few words first.
  for (; i + 8 <= count && i < kWordProbe; i += 8) {
    uint64_t difference = loadWord(a + i) ^ loadWord(b + i);
    if (difference != 0) return i + leadingEqual(difference);
  }
  while (i + kCompareStride <= count && std::memcmp(a + i, b + i, kCompareStride) == 0) {
    i += kCompareStride;
  }
  // At most one stride remains to be narrowed down.
  for (; i + 8 <= count; i += 8) {
    uint64_t difference = loadWord(a + i) ^ loadWord(b + i);
    if (difference != 0) return i + leadingEqual(difference);
  }
  while (i < count && a[i] == b[i]) ++i;
  return i;
}

/// Words looked at for the end of a block that may be short.
constexpr size_t kShortBlockWords = 4;

/// For a block whose first differing pair is at `index`: the index after the
/// kEqualRunThatEndsBlock equal pairs that finish it, when they lie within the next
/// kShortBlockWords words of the piece; 0 when they do not.
size_t shortBlockEnd(const uint8_t* original, const uint8_t* patched, size_t index, size_t count) {
  unsigned run = 0;
  for (size_t word = 0; word < kShortBlockWords && index + 8 <= count; ++word, index += 8) {
    const uint64_t difference = loadWord(original + index) ^ loadWord(patched + index);
    const unsigned leading = difference == 0 ? 8 : leadingEqual(difference);
    if (run + leading >= kEqualRunThatEndsBlock) return index + (kEqualRunThatEndsBlock - run);
    run = difference == 0 ? run + 8 : trailingEqual(difference);
  }
  return 0;
}

/// A read buffer for one file that places each chunk where the processor
/// copies fastest. Its string move is several times slower when the
/// destination lies 1 to 63 bytes past the source modulo a 4 KiB page. So a
/// chunk is read to the start of a page, which suits the copy out of the
/// system's page cache, unless the place the sink copies to would then be 1
/// to 63 bytes past it; the chunk then starts one cache line further on.
class ChunkBuffer {
 public:
  explicit ChunkBuffer(size_t size)
      : data_(static_cast<uint8_t*>(::operator new(grownLength(size, kShift), kAlignment))) {}
  ~ChunkBuffer() { ::operator delete(data_, kAlignment); }
  ChunkBuffer(const ChunkBuffer&) = delete;
  ChunkBuffer& operator=(const ChunkBuffer&) = delete;

  /// Where to read the next chunk, whose bytes may be copied to
  /// `destination`.
  uint8_t* placeFor(const uint8_t* destination) const {
    auto distance =
        (reinterpret_cast<uintptr_t>(destination) - reinterpret_cast<uintptr_t>(data_)) %
        static_cast<uintptr_t>(kAlignment);
    return destination != nullptr && distance > 0 && distance < kShift ? data_ + kShift : data_;
  }

 private:
  static constexpr std::align_val_t kAlignment{4096};
  static constexpr size_t kShift = 64;
  uint8_t* data_;
};

}  // namespace

void BlockSink::addBlock(uint64_t offset, const uint8_t* original, const uint8_t* patched,
                         size_t count) {
  openBlock(offset);
  addPairs(original, patched, count);
  closeBlock();
}

void BlockSink::addRecords(const uint8_t*, size_t) {}

void BlockListSink::addBlock(uint64_t offset, const uint8_t* original, const uint8_t* patched,
                             size_t count) {
  blocks_.openBlock(offset);
  blocks_.addPairs(original, patched, count);
  blocks_.closeBlock();
}

void BlockCollector::feed(const uint8_t* original, const uint8_t* patched, size_t count) {
  size_t index = 0;
  // The pairs of this piece that belong to the open block but have not been
  // passed on yet lie in [pass, decided); the equal run after them waits.
  size_t pass = 0;
  size_t decided = 0;
  while (index < count) {
    if (!open_) {
      index += firstDifference(original + index, patched + index, count - index);
      if (index == count) break;
      // Most blocks of a scattered change begin and end a few words apart:
      // such a block is found with local counts alone and handed on whole.
      if (const size_t end = shortBlockEnd(original, patched, index, count); end != 0) {
        const size_t length = end - kEqualRunThatEndsBlock - index;
        sink_.addBlock(position_ + index, original + index, patched + index, length);
        byteTotal_ += length;
        ++blockCount_;
        index = end;
        continue;
      }
      open_ = true;
      sinkOpen_ = false;
      offset_ = position_ + index;
      blockLength_ = 0;
      equalRun_ = 0;
      pass = decided = index;
    }
    const size_t start = index;
    const unsigned runBefore = equalRun_;
    index = scanBlockEnd(original, patched, index, count);
    if (equalRun_ != runBefore + (index - start)) {
      // A difference came: all pairs before the run that ends the range
      // belong to the block, the ones held back from earlier pieces too.
      releaseHeld();
      decided = index - equalRun_;
    }
    if (equalRun_ == kEqualRunThatEndsBlock) {
      const size_t length = decided - pass;
      blockLength_ += length;
      if (!sinkOpen_) {
        sink_.addBlock(offset_, original + pass, patched + pass, length);
      } else if (length > 0) {
        sink_.addPairs(original + pass, patched + pass, length);
      }
      finishBlock();
    }
  }
  if (open_) {
    // The piece ends inside a block: what is decided goes on now, the equal
    // run is copied aside, since the piece's bytes are gone after this call.
    if (!sinkOpen_) {
      sink_.openBlock(offset_);
      sinkOpen_ = true;
    }
    if (decided > pass) {
      sink_.addPairs(original + pass, patched + pass, decided - pass);
      blockLength_ += decided - pass;
    }
    const unsigned fresh = equalRun_ - heldCount_;
    std::memcpy(held_ + heldCount_, original + count - fresh, fresh);
    heldCount_ = equalRun_;
  }
  position_ += count;
}

void BlockCollector::releaseHeld() {
  if (heldCount_ == 0) return;
  // Held pairs are equal pairs: one copy serves as both sides.
  sink_.addPairs(held_, held_, heldCount_);
  blockLength_ += heldCount_;
  heldCount_ = 0;
}

size_t BlockCollector::scanBlockEnd(const uint8_t* original, const uint8_t* patched, size_t index,
                                    size_t count) {
  for (; index + 8 <= count; index += 8) {
    uint64_t difference = loadWord(original + index) ^ loadWord(patched + index);
    // The equal pairs at the start of the word continue the current run;
    // those at its end, after its last difference, begin the next one.
    unsigned leading = difference == 0 ? 8 : leadingEqual(difference);
    if (equalRun_ + leading >= kEqualRunThatEndsBlock) {
      index += kEqualRunThatEndsBlock - equalRun_;
      equalRun_ = kEqualRunThatEndsBlock;
      return index;
    }
    equalRun_ = difference == 0 ? equalRun_ + 8 : trailingEqual(difference);
  }
  for (; index < count; ++index) {
    if (original[index] != patched[index]) {
      equalRun_ = 0;
    } else if (++equalRun_ == kEqualRunThatEndsBlock) {
      return index + 1;
    }
  }
  return index;
}

void BlockCollector::finishBlock() {
  // A block given whole through `addBlock` is complete already; the held
  // equal pairs of a longer one are dropped.
  if (sinkOpen_) sink_.closeBlock();
  byteTotal_ += blockLength_;
  ++blockCount_;
  open_ = false;
  sinkOpen_ = false;
  equalRun_ = 0;
  heldCount_ = 0;
}

void BlockCollector::finish() {
  if (open_) finishBlock();
}

ScanEnd scanFiles(platform::File& original, platform::File& patched, uint64_t size,
                  BlockCollector& collector, size_t chunkSize, const ScanProgress& progress) {
  chunkSize = std::max<size_t>(chunkSize, 1);
  ChunkBuffer originalChunk(chunkSize);
  ChunkBuffer patchedChunk(chunkSize);
  // A file may still be reading a chunk it filled: both let go of them
  // before the buffers go.
  SettleBothOnExit settle{original, patched};
  uint64_t done = 0;
  while (done < size) {
    size_t wanted = static_cast<size_t>(std::min<uint64_t>(chunkSize, size - done));
    uint8_t* originalBytes = originalChunk.placeFor(collector.sink().originalPlace());
    uint8_t* patchedBytes = patchedChunk.placeFor(collector.sink().patchedPlace());
    int64_t gotOriginal = original.read(originalBytes, wanted);
    int64_t gotPatched = patched.read(patchedBytes, wanted);
    size_t got = static_cast<size_t>(std::max<int64_t>(0, std::min(gotOriginal, gotPatched)));
    if (got > 0) {
      collector.feed(originalBytes, patchedBytes, got);
      done += got;
      if (progress) progress(done);
    }
    if (got < wanted) {
      collector.finish();
      return gotOriginal != static_cast<int64_t>(wanted) ? ScanEnd::kOriginalShort
                                                         : ScanEnd::kPatchedShort;
    }
  }
  collector.finish();
  return ScanEnd::kComplete;
}

}  // namespace varnel
