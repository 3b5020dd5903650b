// Plain, byte-at-a-time versions of the block rules, written without the
// tool's own block types: the yardstick that the unit tests and the fuzz
// targets hold the fast code against.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace varnel::testing {

/// One block as plain strings: where it starts and both of its sides.
struct ReferenceBlock {
  uint64_t offset = 0;
  std::string original;
  std::string patched;
  bool operator==(const ReferenceBlock&) const = default;
};

/// Drops the trailing positions at which both sides hold the same byte.
inline void trimReferenceTail(ReferenceBlock& block) {
  size_t kept = block.original.size();
  while (kept > 0 && block.original[kept - 1] == block.patched[kept - 1]) --kept;
  block.original.resize(kept);
  block.patched.resize(kept);
}

/// The blocks and totals that the comparison scan must find.
struct ReferenceScan {
  std::vector<ReferenceBlock> blocks;
  uint64_t byteTotal = 0;
  uint64_t blockCount = 0;
  bool operator==(const ReferenceScan&) const = default;
};

/// The comparison rules applied one pair at a time, exactly as stated: a
/// differing pair opens a block, every later pair joins it until `mergeGap`
/// equal pairs in a row finish it, and a finished block loses its equal
/// tail. `a` and `b` must have the same size.
inline ReferenceScan referenceScan(std::string_view a, std::string_view b, unsigned mergeGap = 8) {
  ReferenceScan scan;
  ReferenceBlock working;
  bool open = false;
  unsigned equalRun = 0;
  auto finish = [&] {
    trimReferenceTail(working);
    scan.byteTotal += working.original.size();
    ++scan.blockCount;
    scan.blocks.push_back(std::move(working));
    working = {};
    open = false;
  };
  for (size_t p = 0; p < a.size(); ++p) {
    if (a[p] != b[p]) {
      if (!open) {
        working.offset = static_cast<uint32_t>(p);
        open = true;
      }
      working.original += a[p];
      working.patched += b[p];
      equalRun = 0;
    } else if (open) {
      working.original += a[p];
      working.patched += b[p];
      if (++equalRun == mergeGap) finish();
    }
  }
  if (open) finish();
  return scan;
}

}  // namespace varnel::testing
