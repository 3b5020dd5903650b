#include "base/digest_worker.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace varnel {
namespace {

/// Bytes that differ from place to place, so that a piece digested after
/// its memory was overwritten gives another digest.
std::vector<uint8_t> varied(size_t size) {
  std::vector<uint8_t> bytes(size);
  uint64_t state = 7;
  for (uint8_t& byte : bytes) {
    state = state * 6364136223846793005u + 1442695040888963407u;
    byte = static_cast<uint8_t>(state >> 56);
  }
  return bytes;
}

// A caller that copies each piece into one of `buffers` reused in turn, as
// a scan reads its chunks, gets the digest of the whole: every buffer is
// reclaimed before it is written again. Pieces of uneven sizes, large ones
// handed over and small ones digested at once, some straddling the place a
// piece before them began.
TEST(DigestWorkerTest, ReusedBuffersGiveTheDigestOfTheWhole) {
  const std::vector<uint8_t> whole = varied(3 << 20);
  const Digest128 expected = digestOf(whole.data(), whole.size());
  for (bool threaded : {true, false}) {
    for (size_t buffers : {1u, 2u, 3u}) {
      DigestWorker digest(threaded ? platform::startThreadWorker() : platform::makeInlineWorker());
      std::vector<std::vector<uint8_t>> memory(buffers, std::vector<uint8_t>(200010));
      size_t turn = 0;
      for (size_t at = 0, piece = 1; at < whole.size();
           at += piece, piece = (piece * 7 + 3) % 200000 + 1) {
        piece = std::min(piece, whole.size() - at);
        uint8_t* place = memory[turn++ % buffers].data() + (at % 5);
        digest.reclaim(place, piece);
        std::memcpy(place, whole.data() + at, piece);
        digest.add(place, piece);
      }
      EXPECT_EQ(digest.finish(), expected) << threaded << " " << buffers;
    }
  }
}

// The digest so far can be taken between pieces, and the pieces after it
// go on from there; nothing handed over gives the digest of no bytes.
TEST(DigestWorkerTest, FinishesBetweenPieces) {
  const std::vector<uint8_t> whole = varied(1 << 20);
  DigestWorker digest(platform::startThreadWorker());
  EXPECT_EQ(digest.finish(), digestOf(nullptr, 0));
  digest.add(whole.data(), 1000);
  EXPECT_EQ(digest.finish(), digestOf(whole.data(), 1000));
  digest.add(whole.data() + 1000, whole.size() - 1000);
  digest.add(whole.data(), 0);
  EXPECT_EQ(digest.finish(), digestOf(whole.data(), whole.size()));
}

}  // namespace
}  // namespace varnel
