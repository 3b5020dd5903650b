#include "selfapply/copy_bytes.h"

namespace varnel {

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
