// The digest of a whole file: XXH3 with 128 bits, the bytes in the canonical
// order, so that its hexadecimal form is what `xxh128sum` prints for the
// same file. Fast enough to run at memory speed beside a scan; a check of
// identity against accidents (another version, a torn write), not a
// cryptographic signature.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace varnel {

/// A 128-bit digest, most significant byte first.
using Digest128 = std::array<uint8_t, 16>;

/// A running digest: feed it the bytes of a file in order, piece by piece,
/// then finish. The pieces may be cut anywhere.
class DigestStream {
 public:
  /// A stream through the fastest build of the inner loop that the
  /// processor runs.
  DigestStream();

  /// A stream through the build named `loop`, one of `runnableDigestLoops()`;
  /// the same digests, at another speed.
  explicit DigestStream(std::string_view loop);

  ~DigestStream();
  DigestStream(DigestStream&&) noexcept;
  DigestStream& operator=(DigestStream&&) noexcept;

  /// Takes in the next `count` bytes from `data`.
  void update(const void* data, size_t count);

  /// The digest of everything taken in so far; more may follow.
  Digest128 finish() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
  void (*update_)(void* state, const void* data, size_t count);
};

/// The builds of the digest's inner loop in this binary that the processor
/// runs, fastest first: "avx512", "avx2", then "baseline", which runs
/// anywhere.
std::vector<std::string_view> runnableDigestLoops();

/// The digest of `count` bytes at `data`, in one piece.
Digest128 digestOf(const void* data, size_t count);

/// `digest` in lower-case hexadecimal, 32 digits.
std::string toHex(const Digest128& digest);

}  // namespace varnel
