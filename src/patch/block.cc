#include "patch/block.h"

#include <utility>

namespace varnel {

void Block::trimCommonTail() {
  size_t kept = originalData.size();
  while (kept > 0 && originalData[kept - 1] == patchedData[kept - 1]) --kept;
  originalData.truncate(kept);
  patchedData.truncate(kept);
}

void BlockList::append(Block& working) {
  Block& added = blocks_.emplace_back();
  added.offset = working.offset;
  added.originalData = std::move(working.originalData);
  added.patchedData = std::move(working.patchedData);
  added.trimCommonTail();
}

}  // namespace varnel
