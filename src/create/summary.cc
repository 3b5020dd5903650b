/*
 * Builds the report sentence, choosing each noun's form from its own count: plural above 1,
 * otherwise singular.
 */
#include "create/summary.h"

namespace varnel {

std::string summaryLine(uint64_t byteTotal, uint64_t blockCount) {
  return "Found " + std::to_string(byteTotal) + (byteTotal > 1 ? " bytes" : " byte") + " in " +
         std::to_string(blockCount) + (blockCount > 1 ? " blocks" : " block") + ".";
}

}  // namespace varnel
