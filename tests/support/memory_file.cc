/*
 * Stores sparse file contents and the open files that work on them. A byte belongs to the stored
 * run if its position lies there, else to a page of written bytes, and reads as zero when it has
 * neither. The length is the end of the run plus `beyond_`, so reads, writes and cuts must keep
 * run, pages and `beyond_` in step. `MemoryFile` adds a position of its own and passes reads and
 * writes to the shared contents, where the faults are decided.
 */
#include "support/memory_file.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

namespace varnel::testing {
namespace {

/// Ends the run for a test that asked for bytes the file does not have:
/// the test itself is wrong, and a fuzzer records the abort as a finding.
void requireWithin(bool inside) {
  if (inside) return;
  std::fprintf(stderr, "in-memory file: bytes asked for past its end\n");
  std::abort();
}

}  // namespace

// `storedAt` is held to `size` first, so that the subtractions below cannot wrap. With six stored
// bytes at 5 and a size of 8, the run is cut to three bytes and `beyond_` is 0.
MemoryData::MemoryData(std::string stored, uint64_t storedAt, uint64_t size)
    : own_(std::move(stored)), stored_(&own_), storedAt_(std::min(storedAt, size)) {
  if (own_.size() > size - storedAt_) own_.resize(static_cast<size_t>(size - storedAt_));
  beyond_ = size - storedEnd();
}

// Only the pointer is kept and the string's size is read anew at each use, so a resize by the
// caller changes the length at once.
MemoryData::MemoryData(std::string& outside) : stored_(&outside), storedAt_(0), beyond_(0) {}

uint64_t MemoryData::length() const {
  return storedEnd() + beyond_;
}

void MemoryData::copyOut(uint64_t position, void* out, size_t count) const {
  // Compares `count` with what is left instead of adding it to `position`, as the sum could
  // overflow. The first test keeps the subtraction from wrapping.
  requireWithin(position <= length() && count <= length() - position);
  auto* to = static_cast<char*>(out);
  while (count > 0) {
    size_t take;
    if (position >= storedAt_ && position < storedEnd()) {
      // The stored run in one copy: a whole target of many MiB is read in
      // a few copies, not page by page.
      take = static_cast<size_t>(std::min<uint64_t>(count, storedEnd() - position));
      std::memcpy(to, stored_->data() + (position - storedAt_), take);
    } else {
      uint64_t stop = (position / kPage + 1) * kPage;
      // A page may overlap the run. Stopping at its start makes the next turn read from the run,
      // whose bytes count there and not the page's.
      if (position < storedAt_) stop = std::min(stop, storedAt_);
      take = static_cast<size_t>(std::min<uint64_t>(count, stop - position));
      auto found = pages_.find(position / kPage);
      if (found != pages_.end()) {
        std::memcpy(to, found->second.data() + position % kPage, take);
      } else {
        std::memset(to, 0, take);
      }
    }
    to += take;
    position += take;
    count -= take;
  }
}

std::string MemoryData::bytes(uint64_t position, size_t count) const {
  requireWithin(position <= length() && count <= length() - position);
  std::string out(count, '\0');
  copyOut(position, out.data(), count);
  return out;
}

bool MemoryData::sameContent(const MemoryData& other) const {
  if (length() != other.length()) return false;
  // Outside the stored runs and the pages of both files, both hold zeros.
  std::vector<std::pair<uint64_t, uint64_t>> ranges;
  for (const MemoryData* side : {this, &other}) {
    ranges.emplace_back(side->storedAt_, side->storedEnd());
    for (const auto& [index, page] : side->pages_) {
      ranges.emplace_back(index * kPage, (index + 1) * kPage);
    }
  }
  for (auto [from, to] : ranges) {
    // The last page may reach past the end of the file, where `bytes` would abort.
    to = std::min(to, length());
    for (uint64_t at = from; at < to;) {
      // Pieces of at most 1 MiB bound the memory that comparing a long run takes.
      const size_t piece = static_cast<size_t>(std::min<uint64_t>(to - at, uint64_t{1} << 20));
      if (bytes(at, piece) != other.bytes(at, piece)) return false;
      at += piece;
    }
  }
  return true;
}

std::string& MemoryData::writablePage(uint64_t index) {
  auto found = pages_.find(index);
  if (found == pages_.end()) found = pages_.emplace(index, std::string(kPage, '\0')).first;
  return found->second;
}

void MemoryData::store(uint64_t position, const uint8_t* bytes, size_t count) {
  while (count > 0) {
    size_t take;
    // With zeros or pages past the run, a write at its end must go to a page: growing the run
    // would move the end of the file as well.
    if (position >= storedAt_ && position <= storedEnd() &&
        (position < storedEnd() || beyond_ == 0)) {
      // In the stored run, or at its end with nothing past it: the run
      // takes the bytes and grows with them.
      take = beyond_ == 0 ? count
                          : static_cast<size_t>(std::min<uint64_t>(count, storedEnd() - position));
      const size_t at = static_cast<size_t>(position - storedAt_);
      if (stored_->size() < at + take) stored_->resize(at + take);
      std::memcpy(stored_->data() + at, bytes, take);
    } else {
      uint64_t stop = (position / kPage + 1) * kPage;
      if (position < storedAt_) stop = std::min(stop, storedAt_);
      take = static_cast<size_t>(std::min<uint64_t>(count, stop - position));
      std::memcpy(writablePage(position / kPage).data() + position % kPage, bytes, take);
      // For a run over 0 to 10, three bytes written at 20 make `beyond_` 13 and the length 23. The
      // gap has no bytes of its own and reads as zeros.
      if (position + take > length()) beyond_ = position + take - storedEnd();
    }
    bytes += take;
    position += take;
    count -= take;
  }
}

bool MemoryData::write(uint64_t position, const void* data, size_t count) {
  ++writes;
  // Relies on `writeLimit` being no lower than `bytesWritten`. A write refused here has already
  // been counted, so it uses up a number that `failingWrite` may name.
  if (count > writeLimit - bytesWritten) {
    faultHappened = true;
    return false;
  }
  const bool fails = writes == failingWrite;
  // Rounds down: a failing write of one byte stores nothing.
  const size_t stored = fails ? count / 2 : count;
  store(position, static_cast<const uint8_t*>(data), stored);
  bytesWritten += stored;
  if (stored > 0) unsyncedWrites = true;
  if (fails) faultHappened = true;
  return !fails;
}

bool MemoryData::sync() {
  if (failSync) {
    faultHappened = true;
    return false;
  }
  unsyncedWrites = false;
  return true;
}

void MemoryData::resize(uint64_t newLength) {
  if (newLength >= length()) {
    beyond_ += newLength - length();
    return;
  }
  // Written bytes past the new end are gone: a later extension reads zeros.
  const uint64_t firstGone = (newLength + kPage - 1) / kPage;
  pages_.erase(pages_.lower_bound(firstGone), pages_.end());
  if (newLength % kPage != 0) {
    auto partial = pages_.find(newLength / kPage);
    if (partial != pages_.end()) {
      const size_t keep = static_cast<size_t>(newLength % kPage);
      std::memset(partial->second.data() + keep, 0, kPage - keep);
    }
  }
  if (newLength >= storedEnd()) {
    beyond_ = newLength - storedEnd();
  } else {
    // For a run of 50 bytes at 100, a cut to 120 leaves 20 of them. A cut to 60 leaves none, and
    // the empty run moves to 60 so that it does not start past the end.
    stored_->resize(static_cast<size_t>(newLength - std::min(newLength, storedAt_)));
    storedAt_ = std::min(storedAt_, newLength);
    beyond_ = 0;
  }
}

MemoryFile::MemoryFile(std::shared_ptr<MemoryData> data)
    : data_(std::move(data)), openedSize_(data_->length()) {}

MemoryFile::MemoryFile(std::string& contents, size_t writeLimit)
    : MemoryFile(std::make_shared<MemoryData>(contents)) {
  data_->writeLimit = writeLimit;
}

int64_t MemoryFile::read(void* buffer, size_t count) {
  const uint64_t length = data_->length();
  // `seek` takes any position, so this one may lie past the end; such a read gives 0 bytes.
  const uint64_t available = position_ < length ? length - position_ : 0;
  const size_t take = static_cast<size_t>(std::min<uint64_t>(count, available));
  if (take > 0) data_->copyOut(position_, buffer, take);
  position_ += take;
  return static_cast<int64_t>(take);
}

bool MemoryFile::write(const void* buffer, size_t count) {
  const bool written = data_->write(position_, buffer, count);
  // A failed write leaves the position alone even if half was stored, so the next write goes over
  // that half.
  if (written) position_ += count;
  return written;
}

bool MemoryFile::seek(uint64_t position) {
  position_ = position;
  return true;
}

bool MemoryFile::truncate() {
  // The position stays where it was: a write after this, without a seek, leaves zeros before its
  // bytes.
  data_->resize(0);
  return true;
}

}  // namespace varnel::testing
