// Writes status_words.js for the page: every failure the page can meet, its
// exit status and its console message taken from the tool's own table
// (base/failure.h), each with the words the page says to a receiver. Built
// and run on the build machine by web/build.sh; a failure that is renamed or
// removed from the table stops the build here instead of drifting apart.
#include <cstdio>
#include <string>
#include <string_view>

#include "base/failure.h"

namespace {

/// A failure and what it means to someone who never used the console.
struct PageFailure {
  varnel::Failure failure;
  const char* words;
};

using namespace varnel::failures;

/// The failures the page can give, in the order of their statuses. The
/// command-line statuses (1 to 3) cannot come from the page.
constexpr PageFailure kPageFailures[] = {
    {kPatchUnreadable, "The patch could not be read: it changed or went away after it was picked"},
    {kTargetUnreadable,
     "The file to fix could not be read: it changed or went away after it was picked"},
    {kOriginalUnreadable,
     "The original file could not be read: it changed or went away after it was picked"},
    {kPatchedUnreadable,
     "The patched file could not be read: it changed or went away after it was picked"},
    {kMessageUnreadable,
     "The message file could not be read: it changed or went away after it was picked"},
    {kTargetUnwritable,
     "The result could not be held: this page holds at most 1 GiB of written data"},
    {kPatchUnwritable,
     "The new patch could not be held: this page holds at most 1 GiB of written data"},
    {kSpoolUnwritable,
     "The bytes to overwrite could not be kept: this page holds at most 1 GiB of written data"},
    {kSizesDiffer, "The two files differ in size: a patch joins two files of the same size"},
    {kTargetSizeMismatch, "This file is not the one the patch was made for: its size is another"},
    {kIdentical, "The two files are identical: there is nothing to patch"},
    {kNotAPatch, "This is not a whole patch: it is damaged, cut short or another kind of file"},
    {kAlreadyPatched, "This file already holds the patched bytes"},
    {kMismatch, "The patch does not fit this file: it is not the file the patch was made for"},
    {kOutOfMemory, "This browser tab ran out of memory"},
};

/// `text` as a JavaScript string literal.
std::string quoted(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

}  // namespace

int main() {
  std::puts("// Written by web/build.sh from the tool's table of failures (src/base/failure.h).");
  std::puts("'use strict';");
  std::puts("/// Every failure the page can give: its status, the tool's own message and");
  std::puts("/// what it means in the page's words.");
  std::puts("const PAGE_FAILURES = [");
  for (const PageFailure& entry : kPageFailures) {
    if (!varnel::isKnownFailure(entry.failure)) return 1;
    std::printf("  {status: %d, message: %s, words: %s},\n",
                varnel::exitStatus(entry.failure.status), quoted(entry.failure.message).c_str(),
                quoted(entry.words).c_str());
  }
  std::puts("];");
  return 0;
}
