#include "create/create_patch.h"

#include <cstdint>
#include <memory>
#include <new>
#include <optional>
#include <utility>
#include <vector>

#include "base/failure.h"
#include "create/digesting_file.h"
#include "create/patch_stream.h"
#include "create/progress.h"
#include "create/scan.h"
#include "create/split_scan.h"
#include "create/summary.h"
#include "patch/block.h"
#include "patch/digest_record.h"
#include "patch/patch_format.h"
#include "platform/console.h"
#include "platform/direct_output.h"
#include "platform/env.h"
#include "platform/same_file.h"

namespace varnel {
namespace {

using platform::printLine;
using platform::printOut;

/// The name and message lengths in the patch file are 32-bit in either
/// layout: a message must be smaller.
constexpr uint64_t kMessageLimit = uint64_t{1} << 32;

/// File positions are signed 64-bit values on every system the tool runs
/// on: a larger size cannot be addressed.
constexpr uint64_t kSizeLimit = uint64_t{INT64_MAX};

/// Opens an input file; `failure` is the message when that is impossible.
std::unique_ptr<platform::File> openInput(platform::Env& env, const std::string& name,
                                          const Failure& failure) {
  std::unique_ptr<platform::File> file = env.openForReading(name);
  if (!file) failWith(failure);
  return file;
}

/// The message, loaded before the scan so that the patch can be written from
/// its first byte on. A failure to load it is kept, to be reported where a
/// message file is first needed: after the summary line.
struct Message {
  std::string text;
  bool unreadable = false;
  bool outOfMemory = false;
  bool ok() const { return !unreadable && !outOfMemory; }
};

/// The whole content of the message file, byte for byte; empty without one.
Message loadMessage(platform::Env& env, const std::string& messageName) {
  Message message;
  if (messageName.empty()) return message;
  std::unique_ptr<platform::File> file = env.openForReading(messageName);
  // A message the patch file cannot count is a message file we cannot use.
  if (!file || file->size() >= kMessageLimit || file->size() > std::string().max_size()) {
    message.unreadable = true;
    return message;
  }
  try {
    message.text.resize(static_cast<size_t>(file->size()));
  } catch (const std::bad_alloc&) {
    message.outOfMemory = true;
    return message;
  }
  // A message that delivers fewer bytes than its size would be stored with
  // zero bytes in place of what never arrived.
  if (file->read(message.text.data(), message.text.size()) !=
      static_cast<int64_t>(message.text.size())) {
    message = Message{};
    message.unreadable = true;
  }
  file->close();
  return message;
}

/// What the comparison found besides the blocks themselves.
struct Totals {
  uint64_t byteTotal;
  uint64_t blockCount;
};

/// Compares the two files and hands their differences to `sink`, with the
/// progress line around the scan. `stream` is the sink when it writes the
/// patch, for its reads of the patched file.
Totals compareFiles(platform::Env& env, platform::File& original, platform::File& patched,
                    uint64_t size, BlockSink& sink, const PatchStream* stream) {
  printOut(env, "Comparing files...");
  BlockCollector collector(sink);
  ProgressMeter meter(env, size);
  const ScanEnd end = scanFilesSplit(original, patched, size, collector, kScanHelpers,
                                     startScanHelper, kScanBatchSize, kScanChunkSize,
                                     [&meter](uint64_t done) { meter.update(done); });
  meter.erase();
  // A file that stops delivering before its size (a read error, or cut while
  // it is read) must not pass for one whose rest is equal.
  if (end == ScanEnd::kOriginalShort) failWith(failures::kOriginalUnreadable);
  if (end == ScanEnd::kPatchedShort) failWith(failures::kPatchedUnreadable);
  if (stream != nullptr && stream->sourceFailed()) failWith(failures::kPatchedUnreadable);
  printLine(env, " DONE");
  return {collector.byteTotal(), collector.blockCount()};
}

/// Writes the patch under `patchName` from blocks held in memory, as the
/// output `platform::openOutput` gives; returns only when every byte of it
/// was written and committed. A patch cut short would still read as a valid
/// patch with fewer blocks, applying only part of the change: one written
/// in place but not whole, also when a stop comes meanwhile, is left empty.
void writePatchFile(platform::Env& env, const std::string& patchName, const PatchHeader& header,
                    const BlockList& blocks, const FileDigests& digests) {
  std::unique_ptr<platform::Output> output = platform::openOutput(env, patchName);
  if (!output) failWith(failures::kPatchUnwritable);
  BufferedWriter out(output->file());
  writePatch(out, header, blocks, &digests);
  if (!out.flush() || !output->commit()) failWith(failures::kPatchUnwritable);
}

}  // namespace

void createPatch(platform::Env& env, const std::string& originalName,
                 const std::string& patchedName, const PatchDestination& destination,
                 const std::string& messageName) {
  printLine(env, "Original file: " + originalName);
  printLine(env, "Patched file: " + patchedName);

  std::unique_ptr<platform::File> originalFile =
      openInput(env, originalName, failures::kOriginalUnreadable);
  std::unique_ptr<platform::File> patched =
      openInput(env, patchedName, failures::kPatchedUnreadable);
  // Both inputs are digested whole as the scan reads them, on the scan's own
  // thread: a digesting thread per input, handed chunks of 256 KiB to 4 MiB,
  // was slower on a busy machine, where each wake-up of the thread cost
  // more than the digest of a chunk.
  DigestingFile original(*originalFile, platform::makeInlineWorker());
  DigestingFile patchedIn(*patched, platform::makeInlineWorker());
  const uint64_t size = original.size();
  if (patched->size() != size) failWith(failures::kSizesDiffer);
  if (size > kSizeLimit) failWith(failures::kFilesTooLarge);

  Message message = loadMessage(env, messageName);
  std::vector<std::string> inputs = destination.protectedNames;
  inputs.insert(inputs.end(), {originalName, patchedName, messageName});
  const bool refused =
      destination.file == nullptr && (platform::leadsToAnyOf(env, destination.name, inputs) ||
                                      platform::leadsToConsole(env, destination.name));
  const PatchHeader header{originalName, size, std::move(message.text), layoutForSize(size)};

  // Where the patch can be written as it is found, it is: into the private
  // file given, or into a replacement beside the final name, which takes that
  // name only once it is complete. Otherwise the blocks are kept in memory
  // and written at the end, in place (the name is left as it was until the
  // scan has found them); and where nothing will be written at all, the scan
  // runs only for its totals.
  std::unique_ptr<platform::ReplacementFile> replacement;
  platform::File* output = nullptr;
  if (message.ok() && !refused) {
    if (destination.file != nullptr) {
      output = destination.file;
    } else {
      replacement = env.createReplacement(destination.name);
      if (replacement) output = &replacement->file();
    }
  }
  BlockList blocks;
  BlockListSink kept(blocks);
  DiscardingSink discarded;
  std::optional<PatchStream> stream;
  BlockSink* sink = &kept;
  if (output != nullptr) {
    stream.emplace(*output, *patched);
    stream->writeHeader(header);
    stream->reserveDigestRecord();
    sink = &*stream;
  } else if (!message.ok() || refused) {
    sink = &discarded;
  }

  Totals found = compareFiles(env, original, patchedIn, size, *sink, stream ? &*stream : nullptr);
  const FileDigests digests{original.digest(), patchedIn.digest()};
  if (found.blockCount == 0) failWith(failures::kIdentical);
  printLine(env, summaryLine(found.byteTotal, found.blockCount));
  if (message.unreadable) failWith(failures::kMessageUnreadable);
  // Memory that ran out for the message ends the run as it would have here.
  if (message.outOfMemory) throw std::bad_alloc();

  printLine(env, "Writing patch file: " + destination.name);
  if (refused) failWith(failures::kPatchUnwritable);
  if (stream) {
    stream->fillDigestRecord(digests);
    bool written = stream->finish();
    written = replacement ? written && replacement->commit() : written && output->close();
    if (!written) failWith(failures::kPatchUnwritable);
  } else {
    writePatchFile(env, destination.name, header, blocks, digests);
  }
  printLine(env, "Completed!");
}

}  // namespace varnel
