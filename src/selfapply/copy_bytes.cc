#include "selfapply/copy_bytes.h"

namespace varnel {

CopyResult copyBytes(platform::File& in, PatchWriter& out, uint64_t count) {
  uint8_t chunk[COPY_CHUNK];
  while (count > 0) {
    const size_t want = count < COPY_CHUNK ? static_cast<size_t>(count) : COPY_CHUNK;
    if (in.read(chunk, want) != static_cast<int64_t>(want)) return CopyResult::kReadFailed;
    out.put(chunk, want);
    count -= want;
  }
  return out.flush() ? CopyResult::kDone : CopyResult::kWriteFailed;
}

}  // namespace varnel
