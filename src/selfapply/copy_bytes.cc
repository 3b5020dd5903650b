/*
 * Hands the copy to the output's own copyFrom, then seeks the source past the stretch, whose start
 * was passed explicitly.
 */
#include "selfapply/copy_bytes.h"

namespace varnel {

platform::CopyEnd copyBytes(platform::File& in, platform::File& out, uint64_t count) {
  const uint64_t from = in.tell();
  const platform::CopyEnd end = out.copyFrom(in, from, count);
  if (end != platform::CopyEnd::kDone) return end;
  return in.seek(from + count) ? platform::CopyEnd::kDone : platform::CopyEnd::kSourceShort;
}

}  // namespace varnel
