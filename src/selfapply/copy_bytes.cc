#include "selfapply/copy_bytes.h"

#include <algorithm>
#include <vector>

namespace varnel {

CopyResult copyBytes(platform::File& in, BufferedWriter& out, uint64_t count, size_t chunk) {
  std::vector<uint8_t> buffer(static_cast<size_t>(std::min<uint64_t>(chunk, count)));
  while (count > 0) {
    const size_t want = count < chunk ? static_cast<size_t>(count) : chunk;
    if (in.read(buffer.data(), want) != static_cast<int64_t>(want)) return CopyResult::kReadFailed;
    out.put(buffer.data(), want);
    count -= want;
  }
  return out.flush() ? CopyResult::kDone : CopyResult::kWriteFailed;
}

CopyResult copyBytes(platform::File& in, platform::File& out, uint64_t count) {
  const uint64_t from = in.tell();
  switch (out.copyFrom(in, from, count)) {
    case platform::CopyEnd::kDone:
      break;
    case platform::CopyEnd::kSourceShort:
      return CopyResult::kReadFailed;
    case platform::CopyEnd::kWriteFailed:
      return CopyResult::kWriteFailed;
  }
  return in.seek(from + count) ? CopyResult::kDone : CopyResult::kReadFailed;
}

}  // namespace varnel
