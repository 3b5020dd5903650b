#include "create/create_patch.h"

#include <cstdint>
#include <memory>
#include <utility>

#include "create/progress.h"
#include "create/scan.h"
#include "create/summary.h"
#include "patch/block.h"
#include "patch/failure.h"
#include "patch/patch_format.h"
#include "platform/console.h"
#include "platform/env.h"

namespace varnel {
namespace {

using platform::printLine;
using platform::printOut;

/// Sizes and lengths in the patch file are 32-bit: inputs must be smaller.
constexpr uint64_t kSizeLimit = uint64_t{1} << 32;

constexpr const char* kCantWrite = "Can't write to patch file";

/// Opens an input file; `failure` is the message when that is impossible.
std::unique_ptr<platform::File> openInput(const std::string& name, const char* failure) {
  std::unique_ptr<platform::File> file = platform::env().openForReading(name);
  if (!file) failWith(4, failure);
  return file;
}

/// The whole content of the message file, byte for byte; empty without one.
std::string loadMessage(const std::string& messageName) {
  if (messageName.empty()) return {};
  std::unique_ptr<platform::File> file = openInput(messageName, "Could not open message file");
  // A message the patch file cannot count is a message file we cannot use.
  if (file->size() >= kSizeLimit || file->size() > std::string().max_size()) {
    failWith(4, "Could not open message file");
  }
  std::string message(static_cast<size_t>(file->size()), '\0');
  // A message that delivers fewer bytes than its size would be stored with
  // zero bytes in place of what never arrived.
  if (file->read(message.data(), message.size()) != static_cast<int64_t>(message.size())) {
    failWith(4, "Could not open message file");
  }
  file->close();
  return message;
}

/// What the comparison found besides the blocks themselves.
struct Totals {
  uint64_t byteTotal;
  uint64_t blockCount;
};

/// Compares the two files and collects their differences into `blocks`,
/// with the progress line around the scan.
Totals compareFiles(platform::File& original, platform::File& patched, uint64_t size,
                    BlockList& blocks) {
  printOut("Comparing files...");
  BlockCollector collector(blocks);
  ProgressMeter meter(size);
  const ScanEnd end = scanFiles(original, patched, size, collector, kScanChunkSize,
                                [&meter](uint64_t done) { meter.update(done); });
  meter.erase();
  // A file that stops delivering before its size (a read error, or cut while
  // it is read) must not pass for one whose rest is equal.
  if (end == ScanEnd::kOriginalShort) failWith(4, "Could not open original file");
  if (end == ScanEnd::kPatchedShort) failWith(4, "Could not open patched file");
  printLine(" DONE");
  return {collector.byteTotal(), collector.blockCount()};
}

/// Writes the patch under `patchName`; returns only when every byte of it
/// was written and the file closed without error.
void writePatchFile(const std::string& patchName, const PatchHeader& header,
                    const BlockList& blocks) {
  printLine("Writing patch file: " + patchName);
  std::unique_ptr<platform::File> file = platform::env().openForWriting(patchName);
  if (!file) failWith(5, kCantWrite);
  PatchWriter out(*file);
  writePatch(out, header, blocks);
  if (!out.flush() || !file->close()) {
    // A patch cut short still reads as a valid patch with fewer blocks, which
    // would apply only part of the change. Emptied, it can never be applied.
    file.reset();
    platform::env().openForWriting(patchName);
    failWith(5, kCantWrite);
  }
}

}  // namespace

void createPatch(const std::string& originalName, const std::string& patchedName,
                 const std::string& patchName, const std::string& messageName) {
  printLine("Original file: " + originalName);
  printLine("Patched file: " + patchedName);

  std::unique_ptr<platform::File> original =
      openInput(originalName, "Could not open original file");
  std::unique_ptr<platform::File> patched = openInput(patchedName, "Could not open patched file");
  const uint64_t size = original->size();
  if (patched->size() != size) failWith(6, "Files have different sizes");
  if (size >= kSizeLimit) failWith(6, "Files are too large to patch");

  BlockList blocks;
  Totals found = compareFiles(*original, *patched, size, blocks);
  if (blocks.empty()) failWith(7, "Nothing to patch, both files are identical");
  printLine(summaryLine(found.byteTotal, found.blockCount));

  PatchHeader header{originalName, static_cast<uint32_t>(size), loadMessage(messageName)};
  writePatchFile(patchName, header, blocks);
  printLine("Completed!");
}

}  // namespace varnel
