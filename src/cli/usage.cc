#include "cli/usage.h"

#include <string_view>

#include "platform/console.h"

namespace varnel {
namespace {

constexpr std::string_view kUsageLines[] = {
    "Varnel v1.0",
    "===================================",
    "This program creates or applies a patch to a binary file.",
    "",
    "Usage:",
    "\tvarnel [--original <fn> --patched <fn>] --patch <fn> [--message <fn>] [--executable] "
    "[--reverse] [--quiet]",
    "\tvarnel --check <fn> [--reverse]",
    "",
    "Parameters:",
    "\t--original <fn>\tName of unpatched file to create patch from.",
    "\t--patched <fn>\tName of patched file to create patch from.",
    "\t--patch <fn>\tName of patch file to apply or create.",
    "\t--message <fn>\tName of file to include as message in patch.",
    "\t--executable\tPackage patch with executable.",
    "\t--reverse\tReverses (undoes) a patch during application.",
    "\t--quiet\tLeaves out the line of each block during application.",
    "\t--check <fn>\tName of patch file or self-applying executable to check, writing nothing.",
    "\t--no-whole-file-check\tApply even if the rest of the file is not the one the patch was "
    "made for.",
    "\t--help\tDisplay this message.",
    "",
    "If only a patch file is specified, the patch will be applied. Otherwise, the ",
    "specified unpatched and patched files will be compared and a patch file will be generated "
    "from that.",
    "",
    "When creating a patch, use relative (not absolute) paths for the original file ",
    "name.",
    "",
};

}  // namespace

void printUsage(platform::Env& env) {
  for (std::string_view line : kUsageLines) platform::printLine(env, line);
}

}  // namespace varnel
