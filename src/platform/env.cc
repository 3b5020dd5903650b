// The methods of `File` and `Env` that an implementation may keep as they are.
#include "platform/env.h"

#include <algorithm>
#include <memory>

namespace varnel::platform {

// Notes the position, seeks, reads and seeks back; if the way back fails the answer is -1,
// although `buffer` may be filled.
int64_t File::readAt(uint64_t position, void* buffer, size_t count) {
  const uint64_t before = tell();
  if (!seek(position)) return -1;
  const int64_t got = read(buffer, count);
  return seek(before) ? got : -1;
}

// False can also mean that the bytes were written but the old position could not be restored.
bool File::writeAt(uint64_t position, const void* buffer, size_t count) {
  const uint64_t before = tell();
  return seek(position) && write(buffer, count) && seek(before);
}

ConsoleSituation Env::consoleSituation() {
  return {};
}

void Env::waitForEnter() {}

std::unique_ptr<Worker> Env::startWorker() {
  return startThreadWorker();
}

std::optional<std::vector<FolderEntry>> Env::listFolder(const std::string&) {
  return std::nullopt;
}

size_t Env::roomForOpenFiles(size_t) {
  return 0;
}

std::optional<std::string> Env::environmentVariable(const std::string&) {
  return std::nullopt;
}

std::optional<FileStamp> File::stamp() {
  return std::nullopt;
}

bool File::truncate() {
  return false;
}

CopyEnd File::copyFrom(File& source, uint64_t position, uint64_t count) {
  if (count == 0) return CopyEnd::kDone;
  // The smaller value is taken in 64 bits before the cast, so a huge `count` cannot lose its upper
  // bits.
  const size_t piece = static_cast<size_t>(std::min<uint64_t>(count, kCopyPiece));
  std::unique_ptr<uint8_t[]> buffer = std::make_unique<uint8_t[]>(piece);
  for (uint64_t done = 0; done < count;) {
    // The last piece may be smaller: 2.5 MiB go as 1, 1 and 0.5 MiB.
    const size_t wanted = static_cast<size_t>(std::min<uint64_t>(piece, count - done));
    // A read error (-1) and an early end both differ from `wanted`; pieces written before stay in
    // this file.
    if (source.readAt(position + done, buffer.get(), wanted) != static_cast<int64_t>(wanted)) {
      return CopyEnd::kSourceShort;
    }
    if (!write(buffer.get(), wanted)) return CopyEnd::kWriteFailed;
    done += wanted;
  }
  return CopyEnd::kDone;
}

}  // namespace varnel::platform
