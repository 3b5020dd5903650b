#include "apply/spool.h"

#include <algorithm>
#include <cstring>

#include "base/coding.h"

namespace varnel {
namespace {

/// What follows the bytes of every kept range: its position (low and high
/// half) and its length, so that the ranges can be walked from the end.
constexpr size_t kTrailer = 12;

/// The most spool bytes read back at once.
constexpr size_t kReadBack = size_t{1} << 20;

}  // namespace

/// Reads the spool's bytes, file and memory as one sequence, walking from
/// its end towards its start a large piece at a time.
class Spool::BackwardReader {
 public:
  explicit BackwardReader(const Spool& spool) : spool_(spool) {}

  /// The `count` bytes (at most `kReadBack`) from `position` on, or null
  /// when the file cannot deliver them.
  const uint8_t* at(uint64_t position, size_t count) {
    if (position >= spool_.fileSize_) return spool_.memory_.data() + (position - spool_.fileSize_);
    if (position < start_ || position + count > start_ + held_) {
      if (!piece_) piece_ = std::make_unique<uint8_t[]>(kReadBack);
      const uint64_t end = position + count;
      start_ = end > kReadBack ? end - kReadBack : 0;
      held_ = static_cast<size_t>(end - start_);
      const size_t fromFile = static_cast<size_t>(std::min(end, spool_.fileSize_) - start_);
      if (spool_.file_->readAt(start_, piece_.get(), fromFile) != static_cast<int64_t>(fromFile)) {
        held_ = 0;
        return nullptr;
      }
      std::memcpy(piece_.get() + fromFile, spool_.memory_.data(), held_ - fromFile);
    }
    return piece_.get() + (position - start_);
  }

 private:
  const Spool& spool_;
  std::unique_ptr<uint8_t[]> piece_;
  uint64_t start_ = 0;
  size_t held_ = 0;
};

Spool::Spool(platform::Env& env, size_t memoryLimit)
    : env_(env), memoryLimit_(std::max(memoryLimit, kTrailer)) {}

Spool::~Spool() = default;

bool Spool::spill() {
  if (!file_) {
    file_ = env_.createSpoolFile();
    if (!file_) return false;
  }
  // A write that fails leaves what the file held before intact: everything
  // kept so far can still be put back.
  if (!file_->writeAt(fileSize_, memory_.data(), memory_.size())) return false;
  fileSize_ += memory_.size();
  memory_.clear();
  return true;
}

bool Spool::keep(uint64_t position, const uint8_t* bytes, size_t count) {
  if (count != static_cast<uint32_t>(count)) return false;  // the trailer holds 32 bits
  uint8_t trailer[kTrailer];
  encodeFixed32(trailer, static_cast<uint32_t>(position));
  encodeFixed32(trailer + 4, static_cast<uint32_t>(position >> 32));
  encodeFixed32(trailer + 8, static_cast<uint32_t>(count));
  const size_t entry = count + kTrailer;
  if (memory_.size() + entry > memoryLimit_ && !memory_.empty() && !spill()) return false;
  if (entry > memoryLimit_) {
    // Too large for memory: straight to the file, bytes first.
    if (!file_ && !spill()) return false;
    if (!file_->writeAt(fileSize_, bytes, count) ||
        !file_->writeAt(fileSize_ + count, trailer, kTrailer)) {
      return false;
    }
    fileSize_ += entry;
    return true;
  }
  if (memory_.capacity() < memory_.size() + entry) {
    memory_.reserve(
        std::min(memoryLimit_, std::max(2 * memory_.capacity(), memory_.size() + entry)));
  }
  memory_.insert(memory_.end(), bytes, bytes + count);
  memory_.insert(memory_.end(), trailer, trailer + kTrailer);
  return true;
}

bool Spool::putBack(platform::File& file) {
  BackwardReader reader(*this);
  bool whole = true;
  uint64_t end = fileSize_ + memory_.size();
  while (end > 0) {
    const uint8_t* trailer = end >= kTrailer ? reader.at(end - kTrailer, kTrailer) : nullptr;
    if (trailer == nullptr) return false;
    const uint64_t position =
        decodeFixed32(trailer) | static_cast<uint64_t>(decodeFixed32(trailer + 4)) << 32;
    const uint32_t count = decodeFixed32(trailer + 8);
    if (count > end - kTrailer) return false;
    const uint64_t first = end - kTrailer - count;
    for (uint32_t done = 0; done < count;) {
      const size_t piece = std::min<size_t>(count - done, kReadBack);
      const uint8_t* bytes = reader.at(first + done, piece);
      if (bytes == nullptr || !file.writeAt(position + done, bytes, piece)) whole = false;
      done += static_cast<uint32_t>(piece);
    }
    end = first;
  }
  return whole;
}

}  // namespace varnel
