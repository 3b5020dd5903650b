// The create runs that many rows start from, on the two-block pair a.bin and
// b.bin (with m.txt as the message where a row wants one), and the forms the
// rows compare their results in, for the build under test.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace varnel::e2e {

/// The create mode on a.bin and b.bin, writing `patchName`, packaged with
/// the binary when `executable`.
std::vector<std::string> createTo(const std::string& patchName, bool executable = false);

/// `createTo` with m.txt as the message file.
std::vector<std::string> createWithMessageTo(const std::string& patchName, bool executable = false);

/// What those runs print up to the line that names the patch file.
std::string created(const std::string& patchName);

/// The self-applying executable that packaging makes of the binary under
/// test and `patch`: the image, the patch, the image's size.
std::string selfApplying(const std::string& patch);

/// `text` with the name of each temporary file made in `dir` replaced by
/// "$TMP", in the form the build under test gives such names.
std::string masked(const std::string& text, const std::filesystem::path& dir);

/// The line with which a self-applying copy at `copy` starts: the patch is
/// read where it lies, so the line names the copy as it finds itself (its
/// full name, links resolved), in the form the build under test gives it.
std::string readingCopy(const std::filesystem::path& copy);

/// The names in `dir`, sorted, symbolic links not followed.
std::vector<std::string> namesIn(const std::filesystem::path& dir);

}  // namespace varnel::e2e
