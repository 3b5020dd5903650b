/* Writes a deterministic pair of equal-size files for the benchmark.
 *
 *   gen KIND SIZE_BYTES SEED ORIGINAL PATCHED
 *
 * The original file is pseudo-random bytes; the patched file is the same
 * bytes with changes placed by KIND:
 *   sparse       one changed byte in every 64 KiB, at a random place in it;
 *   clustered    a few hundred places, each a series of runs of 1 to 32
 *                changed bytes separated by 1 to 16 equal bytes;
 *   dense        every byte differs;
 *   alternating  every byte at an even position differs, every odd one is
 *                equal;
 *   scattered    one changed byte in every ten (the bytes at positions that
 *                are multiples of ten), so every changed byte is a block of
 *                its own.
 * The same arguments always give the same bytes (splitmix64 streams seeded
 * from SEED), so results from different runs and machines are comparable.
 */
#include <errno.h>
#include <inttypes.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

enum { CHUNK = 1 << 20, SPARSE_STRIDE = 1 << 16, SCATTER_STRIDE = 10, CLUSTER_PLACES = 300 };

/* One pseudo-random stream. */
typedef struct {
  uint64_t state;
} Rng;

static uint64_t next(Rng* rng) {
  uint64_t z = (rng->state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

/* A value in [lo, hi]. */
static uint64_t between(Rng* rng, uint64_t lo, uint64_t hi) {
  return lo + next(rng) % (hi - lo + 1);
}

/* A non-zero byte to XOR into a byte so that it surely changes. */
static uint8_t flip(Rng* rng) { return (uint8_t)between(rng, 1, 255); }

static void fail(const char* what, const char* name) {
  fprintf(stderr, "gen: %s %s: %s\n", what, name, strerror(errno));
  exit(2);
}

/* A changed region: `length` bytes starting at `start`, of which the bytes
 * at positions start + k with (k % step) == 0 change. */
typedef struct {
  uint64_t start;
  uint64_t length;
} Run;

/* The runs of the clustered kind, in ascending order. */
static Run* clusteredRuns(uint64_t size, uint64_t seed, size_t* count) {
  Rng rng = {seed ^ 0xC1A5u};
  size_t capacity = 1024, used = 0;
  Run* runs = malloc(capacity * sizeof *runs);
  uint64_t slot = size / CLUSTER_PLACES;
  for (uint64_t place = 0; place < CLUSTER_PLACES; ++place) {
    /* Each place gets 4 to 64 runs; it takes at most 64 * 48 bytes. */
    uint64_t runCount = between(&rng, 4, 64);
    uint64_t span = 64 * 48;
    if (slot <= span) break;
    uint64_t at = place * slot + between(&rng, 0, slot - span - 1);
    for (uint64_t r = 0; r < runCount; ++r) {
      if (used == capacity) runs = realloc(runs, (capacity *= 2) * sizeof *runs);
      runs[used].start = at;
      runs[used].length = between(&rng, 1, 32);
      at += runs[used].length + between(&rng, 1, 16);
      ++used;
    }
  }
  *count = used;
  return runs;
}

int main(int argc, char** argv) {
  if (argc != 6) {
    fprintf(stderr, "usage: gen sparse|clustered|dense|alternating|scattered SIZE SEED ORIGINAL PATCHED\n");
    return 2;
  }
  const char* kind = argv[1];
  uint64_t size = strtoull(argv[2], NULL, 10);
  uint64_t seed = strtoull(argv[3], NULL, 10);
  int sparse = !strcmp(kind, "sparse"), clustered = !strcmp(kind, "clustered");
  int dense = !strcmp(kind, "dense"), alternating = !strcmp(kind, "alternating");
  int scattered = !strcmp(kind, "scattered");
  if (!(sparse || clustered || dense || alternating || scattered)) {
    fprintf(stderr, "gen: unknown kind %s\n", kind);
    return 2;
  }
  FILE* a = fopen(argv[4], "wb");
  if (!a) fail("cannot create", argv[4]);
  FILE* b = fopen(argv[5], "wb");
  if (!b) fail("cannot create", argv[5]);

  Rng content = {seed};
  Rng changes = {seed ^ 0x5EEDF00Du};
  size_t runCount = 0, nextRun = 0;
  Run* runs = clustered ? clusteredRuns(size, seed, &runCount) : NULL;
  uint8_t* original = malloc(CHUNK);
  uint8_t* patched = malloc(CHUNK);
  uint64_t changed = 0;

  for (uint64_t base = 0; base < size; base += CHUNK) {
    size_t length = (size - base < CHUNK) ? (size_t)(size - base) : CHUNK;
    for (size_t i = 0; i < length; i += 8) {
      uint64_t word = next(&content);
      size_t n = length - i < 8 ? length - i : 8;
      memcpy(original + i, &word, n);
    }
    memcpy(patched, original, length);
    if (sparse) {
      /* CHUNK is a multiple of the stride, so strides never straddle chunks. */
      for (size_t s = 0; s < length; s += SPARSE_STRIDE) {
        size_t room = length - s < SPARSE_STRIDE ? length - s : SPARSE_STRIDE;
        patched[s + between(&changes, 0, room - 1)] ^= flip(&changes);
        ++changed;
      }
    } else if (dense || alternating) {
      size_t step = dense ? 1 : 2;
      /* base is even, so even positions in the chunk are even in the file. */
      for (size_t i = 0; i < length; i += step) {
        patched[i] ^= flip(&changes);
        ++changed;
      }
    } else if (scattered) {
      /* The first changed position in this chunk: the next multiple of the
       * stride at or after base (chunks are not multiples of ten). */
      size_t first = (size_t)((SCATTER_STRIDE - base % SCATTER_STRIDE) % SCATTER_STRIDE);
      for (size_t i = first; i < length; i += SCATTER_STRIDE) {
        patched[i] ^= flip(&changes);
        ++changed;
      }
    } else {
      for (; nextRun < runCount; ++nextRun) {
        Run run = runs[nextRun];
        if (run.start >= base + length) break;
        uint64_t end = run.start + run.length;
        uint64_t from = run.start < base ? base : run.start;
        uint64_t to = end > base + length ? base + length : end;
        for (uint64_t p = from; p < to; ++p) {
          patched[p - base] ^= flip(&changes);
          ++changed;
        }
        if (end > base + length) break; /* the rest of it is in the next chunk */
      }
    }
    if (fwrite(original, 1, length, a) != length) fail("cannot write", argv[4]);
    if (fwrite(patched, 1, length, b) != length) fail("cannot write", argv[5]);
  }
  if (fclose(a) != 0) fail("cannot write", argv[4]);
  if (fclose(b) != 0) fail("cannot write", argv[5]);
  printf("%s %" PRIu64 " bytes, %" PRIu64 " changed\n", kind, size, changed);
  free(runs);
  free(original);
  free(patched);
  return 0;
}
