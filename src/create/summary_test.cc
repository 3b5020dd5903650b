/*
 * Pins the wording of the report for small and for very large counts.
 */
#include "create/summary.h"

#include <gtest/gtest.h>

namespace varnel {
namespace {

TEST(SummaryLineTest, UsesSingularWordsOnlyForOne) {
  EXPECT_EQ(summaryLine(1, 1), "Found 1 byte in 1 block.");
  EXPECT_EQ(summaryLine(10, 1), "Found 10 bytes in 1 block.");
  EXPECT_EQ(summaryLine(3, 2), "Found 3 bytes in 2 blocks.");
}

TEST(SummaryLineTest, PrintsTrueValuesBeyondTheSigned32BitRange) {
  // 4294967295 is UINT32_MAX and 2147483648 is INT32_MAX + 1; a signed 32-bit conversion would
  // print both as negative.
  EXPECT_EQ(summaryLine(4294967295u, 2147483648u), "Found 4294967295 bytes in 2147483648 blocks.");
}

}  // namespace
}  // namespace varnel
