// The small fixture many end-to-end rows share: a 32-byte target a.bin and
// a patch p.pat with two blocks, "23" -> "xy" at 2 and "klm" -> "KLM" at 20,
// with the lines that applying it prints, and the error lines that several
// files of rows expect.
#pragma once

#include <string>
#include <vector>

#include "support/patch_bytes.h"

namespace varnel::e2e {

inline const std::string kOriginal = "0123456789abcdefghijklmnopqrstuv";
inline const std::string kPatched = "01xy456789abcdefghijKLMnopqrstuv";
inline const std::string kRecords =
    testing::patchRecord(2, "23", "xy") + testing::patchRecord(20, "klm", "KLM");
inline const std::string kPatch = testing::patchHeader("a.bin", 32) + kRecords;

inline const std::string kReading = "Reading patch file: p.pat\n";
inline const std::string kFor32 = "Patch for file a.bin (32 bytes)\n";
inline const std::string kApplying = "Applying patch:\n";
inline const std::string kTwoBlocks = "@ 00000002 : 2 bytes\n@ 00000014 : 3 bytes\n";
inline const std::string kNoTarget = "Error: Could not open file to patch\n";
inline const std::string kInvalid = "Error: Not a valid patch file\n";
inline const std::string kCantWritePatch = "Error: Can't write to patch file\n";
inline const std::string kCantWriteOutput = "Error: Cannot write to output file\n";

inline const std::vector<std::string> kApply = {"--patch", "p.pat"};

}  // namespace varnel::e2e
