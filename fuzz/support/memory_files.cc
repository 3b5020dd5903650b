/*
 * Serves files from memory, with write, sync and temporary-file faults on request. SparseData
 * keeps the initial bytes unchanged and lays written 4096-byte pages over them; a read takes a
 * page if there is one and the initial bytes or zeros otherwise. Each MemoryHandle adds its own
 * position to contents it shares with other handles, so a write through one is seen by the rest.
 * FuzzEnv maps names to those contents and hands out handles.
 */
#include "support/memory_files.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "support/check.h"

namespace varnel::fuzz {

SparseData::SparseData(std::string stored, uint64_t storedAt, uint64_t size)
    : stored_(std::move(stored)), storedAt_(storedAt), length_(size) {}

uint8_t SparseData::baseByte(uint64_t position) const {
  // The first test must come before the subtraction, which would wrap for a position below
  // storedAt_.
  if (position < storedAt_ || position - storedAt_ >= stored_.size()) return 0;
  return static_cast<uint8_t>(stored_[position - storedAt_]);
}

void SparseData::appendBase(std::string& out, uint64_t position, size_t count) const {
  // The stored bytes where they lie, zeros around them: a whole target of
  // many MiB is read in one pass of copies, not byte by byte.
  const uint64_t end = position + count;
  const uint64_t storedEnd = storedAt_ + stored_.size();
  // With 50 bytes stored at 100, a read of 20 bytes at 90 clamps to 100 and 110: ten zeros, ten
  // stored bytes and no zeros after them.
  const uint64_t from = std::clamp(position, storedAt_, storedEnd);
  const uint64_t to = std::clamp(end, storedAt_, storedEnd);
  // A range wholly before or after the stored bytes clamps to one and the same point, so it is all
  // zeros.
  if (from >= to) {
    out.append(count, '\0');
    return;
  }
  out.append(static_cast<size_t>(from - position), '\0');
  out.append(stored_, static_cast<size_t>(from - storedAt_), static_cast<size_t>(to - from));
  out.append(static_cast<size_t>(end - to), '\0');
}

std::string SparseData::page(uint64_t index) const {
  auto found = pages_.find(index);
  if (found != pages_.end()) return found->second;
  std::string bytes(kPage, '\0');
  for (uint64_t i = 0; i < kPage; ++i) bytes[i] = static_cast<char>(baseByte(index * kPage + i));
  return bytes;
}

std::string& SparseData::writablePage(uint64_t index) {
  auto found = pages_.find(index);
  // A new page starts as a copy of the initial bytes, so a write that covers only part of it
  // leaves the rest reading as before.
  if (found == pages_.end()) found = pages_.emplace(index, page(index)).first;
  return found->second;
}

std::string SparseData::bytes(uint64_t position, size_t count) const {
  // Comparing count with what remains, rather than adding it to position, keeps a huge count from
  // overflowing past the check.
  FUZZ_CHECK(position <= length_ && count <= length_ - position, "read past the end");
  std::string out;
  out.reserve(count);
  while (count > 0) {
    const uint64_t index = position / kPage;
    const size_t within = static_cast<size_t>(position % kPage);
    const size_t take = std::min<size_t>(count, kPage - within);
    auto found = pages_.find(index);
    if (found != pages_.end()) {
      out.append(found->second, within, take);
    } else {
      appendBase(out, position, take);
    }
    position += take;
    count -= take;
  }
  return out;
}

bool SparseData::sameContent(const SparseData& other) const {
  FUZZ_CHECK(stored_ == other.stored_ && storedAt_ == other.storedAt_,
             "comparing files made from different bytes");
  if (length_ != other.length_) return false;
  // Both page maps are walked because a page may have been written on one side only; page() then
  // supplies the initial bytes for the other. Pages written on neither side are equal by the check
  // above. A page rewritten with its old bytes still counts as the same.
  for (const auto* side : {this, &other}) {
    for (const auto& [index, bytes] : side->pages_) {
      if (page(index) != other.page(index)) return false;
    }
  }
  return true;
}

bool SparseData::write(uint64_t position, const void* data, size_t count) {
  // Counted before the comparison, so the first write has number 1 and a failingWrite of 0 does
  // not match it.
  ++writes;
  const bool fails = writes == failingWrite;
  // A failing write of 5 bytes stores the first 2, like a write cut short.
  const size_t stored = fails ? count / 2 : count;
  const auto* bytes = static_cast<const uint8_t*>(data);
  for (size_t done = 0; done < stored;) {
    const uint64_t at = position + done;
    const size_t within = static_cast<size_t>(at % kPage);
    // Split at page borders: 10 bytes at 4090 put 6 in page 0 and 4 in page 1.
    const size_t take = std::min<size_t>(stored - done, kPage - within);
    std::memcpy(writablePage(at / kPage).data() + within, bytes + done, take);
    done += take;
  }
  // A write that stored nothing neither extends the file nor leaves anything to sync, even at a
  // position past the end.
  if (stored > 0) {
    length_ = std::max(length_, position + stored);
    unsyncedWrites = true;
  }
  if (fails) faultHappened = true;
  return !fails;
}

bool SparseData::sync() {
  if (failSync) {
    faultHappened = true;
    return false;
  }
  unsyncedWrites = false;
  return true;
}

// The size is taken from data_, since the parameter has already been moved from; data_ must
// therefore stay declared before openedSize_. Later writes do not change that size.
MemoryHandle::MemoryHandle(std::shared_ptr<SparseData> data)
    : data_(std::move(data)), openedSize_(data_->length()) {}

int64_t MemoryHandle::read(void* buffer, size_t count) {
  const uint64_t length = data_->length();
  // A position at or past the current end gives 0 bytes, not a wrapped difference.
  const uint64_t available = position_ < length ? length - position_ : 0;
  const size_t take = static_cast<size_t>(std::min<uint64_t>(count, available));
  if (take > 0) {
    const std::string bytes = data_->bytes(position_, take);
    std::memcpy(buffer, bytes.data(), take);
  }
  position_ += take;
  return static_cast<int64_t>(take);
}

bool MemoryHandle::write(const void* buffer, size_t count) {
  const bool written = data_->write(position_, buffer, count);
  // After a failed write the position stays put, although half the bytes may be stored.
  if (written) position_ += count;
  return written;
}

bool MemoryHandle::seek(uint64_t position) {
  position_ = position;
  return true;
}

void FuzzEnv::addFile(const std::string& name, std::shared_ptr<SparseData> data) {
  files_[name] = std::move(data);
}

std::unique_ptr<platform::File> FuzzEnv::openForReading(const std::string& name) {
  auto found = files_.find(name);
  if (found == files_.end()) return nullptr;
  return std::make_unique<MemoryHandle>(found->second);
}

std::unique_ptr<platform::File> FuzzEnv::openForWriting(const std::string&) {
  ++writingOpens;
  return nullptr;
}

std::unique_ptr<platform::File> FuzzEnv::openForUpdate(const std::string& name) {
  // Recorded before the refusal below, so refused requests are listed too.
  updateNames.push_back(name);
  if (!updateTarget) return nullptr;
  return std::make_unique<MemoryHandle>(updateTarget);
}

std::optional<platform::TempFile> FuzzEnv::createTempFile() {
  if (failTempFiles) return std::nullopt;
  auto data = std::make_shared<SparseData>(std::string(), 0, 0);
  data->failingWrite = tempFailingWrite;
  data->failClose = tempFailClose;
  // The counter only goes up, so a removed file's name is not handed out again.
  std::string name = "/fuzz/tmp/temp" + std::to_string(++tempCount_);
  files_[name] = data;
  return platform::TempFile{name, std::make_unique<MemoryHandle>(data)};
}

std::unique_ptr<platform::File> FuzzEnv::createSpoolFile() {
  if (failTempFiles) return nullptr;
  // Nameless: it is no file of the system, and goes with its handle.
  return std::make_unique<MemoryHandle>(std::make_shared<SparseData>(std::string(), 0, 0));
}

}  // namespace varnel::fuzz
