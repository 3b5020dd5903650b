#include "create/patch_stream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "create/digesting_file.h"
#include "create/scan.h"
#include "support/digest_bytes.h"
#include "support/patch_bytes.h"
#include "support/reference_blocks.h"
#include "support/test_env.h"

namespace varnel {
namespace {

using testing::MemoryFile;

/// Two inputs and the patch the plain block rules give for them, written by
/// hand.
struct Pair {
  std::string name;
  std::string original;
  std::string patched;

  std::string expectedPatch(const std::string& message) const {
    const testing::ReferenceScan scan =
        testing::referenceScan(original, patched, kEqualRunThatEndsBlock);
    std::string patch =
        testing::patchHeader("in.bin", static_cast<uint32_t>(original.size()), message) +
        testing::digestRecord(original, patched);
    for (const testing::ReferenceBlock& block : scan.blocks) {
      patch += testing::patchRecord(block.offset, block.original, block.patched);
    }
    return patch;
  }
};

/// `size` random bytes, and a copy in which each byte differs with the
/// chance `density`, plus the bytes at `forced`.
Pair changed(std::string name, size_t size, double density, uint32_t seed,
             const std::vector<size_t>& forced = {}) {
  std::mt19937 random(seed);
  std::bernoulli_distribution differs(density);
  Pair pair{std::move(name), std::string(size, '\0'), {}};
  for (char& c : pair.original) c = static_cast<char>(random());
  pair.patched = pair.original;
  for (size_t i = 0; i < size; ++i) {
    if (differs(random)) pair.patched[i] = static_cast<char>(pair.original[i] ^ 0x21);
  }
  for (size_t i : forced) pair.patched[i] = static_cast<char>(pair.original[i] ^ 0x42);
  return pair;
}

std::vector<Pair> pairs() {
  std::vector<size_t> all(3000);
  for (size_t i = 0; i < all.size(); ++i) all[i] = i;
  std::vector<size_t> even;
  for (size_t i = 0; i < 3000; i += 2) even.push_back(i);
  return {
      changed("every byte", 3000, 0, 1, all),
      changed("every other byte", 3001, 0, 2, even),
      changed("scattered", 5000, 0.1, 3),
      changed("dense with gaps", 5000, 0.9, 4),
      changed("half", 5000, 0.5, 5),
      changed("clustered", 20000, 0.003, 6),
      changed("first and last", 4000, 0, 7, {0, 3999}),
  };
}

/// Scans `pair` in chunks of `chunk` bytes into a stream with a buffer of
/// `buffer` bytes, digesting both inputs as creation does; returns the file
/// written.
std::string streamed(const Pair& pair, size_t chunk, size_t buffer, const std::string& message) {
  std::string a = pair.original;
  std::string b = pair.patched;
  std::string again = pair.patched;
  std::string written;
  MemoryFile originalFile(a);
  MemoryFile patched(b);
  DigestingFile original(originalFile, platform::startThreadWorker());
  DigestingFile patchedIn(patched, platform::startThreadWorker());
  MemoryFile patchedSource(again);
  MemoryFile out(written);
  PatchStream stream(out, patchedSource, buffer);
  stream.writeHeader({"in.bin", static_cast<uint32_t>(a.size()), message});
  stream.reserveDigestRecord();
  BlockCollector collector(stream);
  EXPECT_EQ(scanFiles(original, patchedIn, a.size(), collector, chunk), ScanEnd::kComplete);
  stream.fillDigestRecord({original.digest(), patchedIn.digest()});
  EXPECT_TRUE(stream.finish());
  EXPECT_FALSE(stream.sourceFailed());
  EXPECT_EQ(patched.tell(), a.size()) << "the stream's reads moved the scan's position";
  return written;
}

TEST(PatchStreamTest, WritesTheSamePatchWhateverTheBufferAndChunkSizes) {
  // Buffers from one that holds hardly a record to one that holds the whole
  // patch: blocks built in place, moved to the front, made long records,
  // and whole blocks larger than the buffer.
  for (const Pair& pair : pairs()) {
    for (const std::string& message : {std::string(), std::string(300, 'm')}) {
      const std::string expected = pair.expectedPatch(message);
      for (size_t chunk : {size_t{1}, size_t{9}, size_t{64}, size_t{1000}, kScanChunkSize}) {
        for (size_t buffer :
             {size_t{32}, size_t{100}, size_t{257}, size_t{4096}, size_t{1} << 20}) {
          ASSERT_EQ(streamed(pair, chunk, buffer, message), expected)
              << pair.name << ", chunks of " << chunk << ", buffer of " << buffer << ", message of "
              << message.size();
        }
      }
    }
  }
}

TEST(PatchStreamTest, AFailedWriteIsKeptAndStopsAllWriting) {
  const Pair pair = changed("half", 20000, 0.5, 8);
  const std::string whole = streamed(pair, 4096, 512, "");
  for (size_t limit : {size_t{0}, size_t{10}, size_t{600}, whole.size() / 2, whole.size() - 1}) {
    std::string a = pair.original;
    std::string b = pair.patched;
    std::string written;
    MemoryFile original(a);
    MemoryFile patched(b);
    MemoryFile out(written, limit);
    PatchStream stream(out, patched, 512);
    stream.writeHeader({"in.bin", static_cast<uint32_t>(a.size()), ""});
    stream.reserveDigestRecord();
    BlockCollector collector(stream);
    scanFiles(original, patched, a.size(), collector, 4096);
    stream.fillDigestRecord({digestOf(a.data(), a.size()), digestOf(b.data(), b.size())});
    EXPECT_FALSE(stream.finish()) << limit;
    EXPECT_TRUE(stream.writeFailed()) << limit;
    // What did reach the file is the start of the patch, nothing after; the
    // place of the digest record may still hold its placeholder.
    EXPECT_LE(written.size(), limit);
    const size_t recordAt = testing::patchHeader("in.bin", 0).size();
    std::string expected = whole.substr(0, written.size());
    for (size_t i = recordAt; i < std::min(written.size(), recordAt + testing::kDigestRecordBytes);
         ++i) {
      expected[i] = written[i];
    }
    EXPECT_EQ(written, expected) << limit;
  }
}

TEST(PatchStreamTest, APatchWhoseDigestRecordWasNeverFilledInIsAFailure) {
  std::string written;
  std::string unused;
  MemoryFile out(written);
  MemoryFile source(unused);
  PatchStream stream(out, source, 4096);
  stream.writeHeader({"in.bin", 1, ""});
  stream.reserveDigestRecord();
  stream.addBlock(0, reinterpret_cast<const uint8_t*>("a"), reinterpret_cast<const uint8_t*>("b"),
                  1);
  EXPECT_FALSE(stream.finish());
}

TEST(PatchStreamTest, APatchedFileThatDeliversLessOrOtherBytesTheSecondTimeIsNoticed) {
  // A block longer than the buffer takes its patched side from a second read
  // of the patched file; one that now ends early or holds other bytes
  // anywhere in the block must not pass.
  const Pair pair = changed("every byte", 5000, 1, 9);
  auto flipped = [&](size_t at) {
    std::string bytes = pair.patched;
    bytes[at] = static_cast<char>(bytes[at] ^ 0x5a);
    return bytes;
  };
  struct Case {
    const char* name;
    std::string again;
    bool failed;
  };
  for (const Case& c : std::vector<Case>{
           {"cut", pair.patched.substr(0, 4000), true},
           {"its first byte changed", flipped(0), true},
           {"a byte inside changed", flipped(2500), true},
           {"its last byte changed", flipped(4999), true},
           {"the same", pair.patched, false},
       }) {
    SCOPED_TRACE(c.name);
    std::string a = pair.original;
    std::string b = pair.patched;
    std::string again = c.again;
    std::string written;
    MemoryFile original(a);
    MemoryFile patched(b);
    MemoryFile patchedSource(again);
    MemoryFile out(written);
    PatchStream stream(out, patchedSource, 1024);
    stream.writeHeader({"in.bin", static_cast<uint32_t>(a.size()), ""});
    BlockCollector collector(stream);
    EXPECT_EQ(scanFiles(original, patched, a.size(), collector, 4096), ScanEnd::kComplete);
    EXPECT_EQ(stream.sourceFailed(), c.failed);
  }
}

TEST(PatchStreamTest, ALongBlockTakesItsPatchedSideFromTheFileOnDiskWholeOrNotAtAll) {
  // Between files of the system the patched side of a long record is copied
  // inside it; a patched file cut on disk after the scan read it must still
  // be noticed, wherever the cut falls in the long block.
  std::vector<size_t> all(40000);
  for (size_t i = 0; i < all.size(); ++i) all[i] = i;
  const Pair pair = changed("every byte", all.size(), 0, 10, all);
  const std::string expected = pair.expectedPatch("");
  for (size_t cut : {pair.patched.size(), size_t{0}, size_t{5000}, pair.patched.size() - 1}) {
    SCOPED_TRACE("patched file cut to " + std::to_string(cut));
    testing::TempDir dir;
    testing::writeFile(dir.file("new.bin"), pair.patched);
    std::unique_ptr<platform::File> source =
        platform::systemEnv().openForReading(dir.file("new.bin"));
    ASSERT_NE(source, nullptr);
    std::filesystem::resize_file(dir.file("new.bin"), cut);
    std::unique_ptr<platform::ReplacementFile> out =
        platform::systemEnv().createReplacement(dir.file("p.vpatch"));
    ASSERT_NE(out, nullptr);

    std::string a = pair.original;
    std::string b = pair.patched;
    MemoryFile original(a);
    MemoryFile patched(b);
    PatchStream stream(out->file(), *source, 4096);
    stream.writeHeader({"in.bin", static_cast<uint32_t>(a.size()), ""});
    stream.reserveDigestRecord();
    BlockCollector collector(stream);
    ASSERT_EQ(scanFiles(original, patched, a.size(), collector, 1000), ScanEnd::kComplete);
    stream.fillDigestRecord({digestOf(a.data(), a.size()), digestOf(b.data(), b.size())});
    EXPECT_TRUE(stream.finish());
    EXPECT_EQ(stream.sourceFailed(), cut < pair.patched.size());
    if (stream.sourceFailed()) continue;
    ASSERT_TRUE(out->commit());
    EXPECT_EQ(testing::readFile(dir.file("p.vpatch")), expected);
  }
}

}  // namespace
}  // namespace varnel
