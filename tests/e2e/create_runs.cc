/*
 * Builds the argument lists for create runs and the text, names and bytes that their results are
 * compared with. The functions keep no state, and where the wording depends on the build,
 * underRunner() picks between Windows names and native ones.
 */
#include "e2e/create_runs.h"

#include <algorithm>
#include <cstdint>

#include "e2e/file_holder.h"
#include "e2e/harness.h"
#include "support/patch_bytes.h"

namespace varnel::e2e {

std::vector<std::string> createTo(const std::string& patchName, bool executable) {
  std::vector<std::string> arguments = {"--original", "a.bin",   "--patched",
                                        "b.bin",      "--patch", patchName};
  if (executable) arguments.push_back("--executable");
  return arguments;
}

std::vector<std::string> createWithMessageTo(const std::string& patchName, bool executable) {
  std::vector<std::string> arguments = createTo(patchName, executable);
  // Index 4 is where --patch stands, after the two pairs for a.bin and b.bin, so the message pair
  // goes in front of it and a trailing --executable stays last.
  arguments.insert(arguments.begin() + 4, {"--message", "m.txt"});
  return arguments;
}

std::string created(const std::string& patchName) {
  return lines({"Original file: a.bin", "Patched file: b.bin", "Comparing files... DONE",
                "Found 5 bytes in 2 blocks.", "Writing patch file: " + patchName});
}

std::string selfApplying(const std::string& patch) {
  const std::string image = Sandbox::readPath(binaryPath());
  return image + patch + testing::le32(static_cast<uint32_t>(image.size()));
}

std::string masked(const std::string& text, const std::filesystem::path& dir) {
  if (underRunner()) {
    return withTempNames(text, windowsName(dir) + "\\", R"(varnel-[0-9a-f]{8}\.tmp)");
  }
  return withTempNames(text, dir.string() + "/", "varnel-[A-Za-z0-9]{6}");
}

std::string readingCopy(const std::filesystem::path& copy) {
  // The copy must exist by now, since canonical() fails on a missing path.
  const std::filesystem::path full = std::filesystem::canonical(copy);
  return "Reading patch file: " + (underRunner() ? windowsName(full) : full.string()) + "\n";
}

std::vector<std::string> namesIn(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    names.push_back(entry.path().filename().string());
  }
  // A directory_iterator gives entries in no specified order, so without the sort equal
  // directories could compare as different.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace varnel::e2e
