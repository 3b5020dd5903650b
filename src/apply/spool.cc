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

/// Writes the trailer of a range of `count` bytes kept for `position`.
void encodeTrailer(uint8_t* trailer, uint64_t position, size_t count) {
  encodeFixed32(trailer, static_cast<uint32_t>(position));
  encodeFixed32(trailer + 4, static_cast<uint32_t>(position >> 32));
  encodeFixed32(trailer + 8, static_cast<uint32_t>(count));
}

}  // namespace

/// Reads the spool's bytes, file and memory as one sequence, walking from
/// its end towards its start a large piece at a time.
class Spool::BackwardReader {
 public:
  explicit BackwardReader(const Spool& spool) : spool_(spool) {}

  /// The `count` bytes (at most `kReadBack`) from `position` on, or null
  /// when the file cannot deliver them.
  const uint8_t* at(uint64_t position, size_t count) {
    if (position >= spool_.fileSize_)
      return spool_.memory_.bytes.get() + (position - spool_.fileSize_);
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
      if (held_ > fromFile) {
        std::memcpy(piece_.get() + fromFile, spool_.memory_.bytes.get(), held_ - fromFile);
      }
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

void Spool::grow(Buffer& buffer, size_t needed, size_t limit) {
  if (buffer.capacity >= needed) return;
  const size_t capacity = std::max(needed, std::min(limit, 2 * buffer.capacity));
  // A plain new[]: the bytes past `size` are filled by whoever keeps them.
  std::unique_ptr<uint8_t[]> bytes(new uint8_t[capacity]);
  if (buffer.size > 0) std::memcpy(bytes.get(), buffer.bytes.get(), buffer.size);
  buffer.bytes = std::move(bytes);
  buffer.capacity = capacity;
}

bool Spool::settle() {
  if (ticket_ != 0) {
    worker_->runOrWaitFor(ticket_);
    ticket_ = 0;
    if (handedOk_) {
      fileSize_ += handedOver_.size;
      handedOver_.size = 0;
    } else {
      // A write that fails leaves what the file held before intact; the
      // bytes it was to take are in memory still, before the newer ones.
      failed_ = true;
      platform::noteSystemCause(handedCause_.call, handedCause_.code, handedCause_.meaning);
      grow(handedOver_, handedOver_.size + memory_.size, 0);
      if (memory_.size > 0) {
        std::memcpy(handedOver_.bytes.get() + handedOver_.size, memory_.bytes.get(), memory_.size);
      }
      handedOver_.size += memory_.size;
      std::swap(memory_, handedOver_);
      handedOver_.size = 0;
    }
  }
  return !failed_;
}

bool Spool::spill() {
  if (!settle()) return false;
  if (!file_) {
    file_ = env_.createSpoolFile();
    if (!file_) return false;
    worker_ = env_.startWorker();
  }
  if (memory_.size == 0) return true;
  // The emptied buffer of the last write takes the next bytes: no new
  // memory for each write.
  std::swap(memory_, handedOver_);
  ticket_ = worker_->post([this] {
    handedOk_ = file_->writeAt(fileSize_, handedOver_.bytes.get(), handedOver_.size);
    handedCause_ = handedOk_ ? platform::SystemCause{} : platform::lastSystemCause();
  });
  return true;
}

bool Spool::makeRoom(size_t entry) {
  if (failed_) return false;
  if (memory_.size + entry > memoryLimit_ && memory_.size > 0 && !spill()) return false;
  if (entry <= memoryLimit_) grow(memory_, memory_.size + entry, memoryLimit_);
  return true;
}

uint8_t* Spool::room(size_t count) {
  if (count != static_cast<uint32_t>(count)) return nullptr;  // the trailer holds 32 bits
  const size_t entry = count + kTrailer;
  if (entry > memoryLimit_ || !makeRoom(entry)) return nullptr;
  return memory_.bytes.get() + memory_.size;
}

void Spool::keepRoom(uint64_t position, size_t count) {
  encodeTrailer(memory_.bytes.get() + memory_.size + count, position, count);
  memory_.size += count + kTrailer;
}

bool Spool::keep(uint64_t position, const uint8_t* bytes, size_t count) {
  if (uint8_t* into = room(count)) {
    if (count > 0) std::memcpy(into, bytes, count);
    keepRoom(position, count);
    return true;
  }
  if (count != static_cast<uint32_t>(count)) return false;  // the trailer holds 32 bits
  const size_t entry = count + kTrailer;
  if (entry <= memoryLimit_ || !makeRoom(entry)) return false;
  // Too large for memory: straight to the file, bytes first, once the
  // worker is done with it.
  if ((!file_ && !spill()) || !settle()) return false;
  uint8_t trailer[kTrailer];
  encodeTrailer(trailer, position, count);
  if (!file_->writeAt(fileSize_, bytes, count) ||
      !file_->writeAt(fileSize_ + count, trailer, kTrailer)) {
    return false;
  }
  fileSize_ += entry;
  return true;
}

bool Spool::putBack(platform::File& file) {
  // A failed write has its bytes back in memory; the cause it left stays
  // the run's.
  settle();
  BackwardReader reader(*this);
  bool whole = true;
  uint64_t end = fileSize_ + memory_.size;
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
