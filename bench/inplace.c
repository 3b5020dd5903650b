/* The least work a verified, durable in-place apply of a patch can do:
 *
 *   inplace PATCH TARGET
 *
 * reads the patch (mapped, never copied), reads the target where the
 * patch's blocks lie (and, when the patch carries the digests of the whole
 * files, the whole target once, sequentially, first), checks that every
 * block holds one side, writes the other side in place and forces the
 * target to stable storage with fdatasync. The side is chosen by the first block, so that runs alternate
 * between applying and reversing, as Varnel's apply and --reverse do.
 *
 * Blocks closer than a page are read and written together, in spans of at
 * most 1 MiB: a page dirtied by one changed byte costs the same as one
 * dirtied by many, and the system calls stay one read and one write per
 * span. It checks each block once and writes right after the check: no
 * second pass, no guard against a patch that changes while it is read.
 * Like Varnel it starts the write-back every 4 MiB written
 * (sync_file_range), so that the final flush has little left to do. It
 * knows only the patch layout (magic, counted name, size, counted message,
 * then records of offset, length, original bytes, patched bytes) and checks
 * no more of it than it needs.
 */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

enum { kSpanLimit = 1 << 20, kPage = 4096, kWriteBackStep = 4 << 20 };

static const uint8_t* patch;
static size_t patchSize;

static uint32_t u32(size_t at) {
  const uint8_t* p = patch + at;
  return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

static void fail(const char* what) {
  fprintf(stderr, "inplace: %s\n", what);
  exit(1);
}

/* A place in the records: the record's head, and how far into it. */
struct Cursor {
  size_t record;
  uint64_t within;
};

/* The next piece of at most kSpanLimit bytes: its offset in the target,
 * its length and the positions of both its sides in the patch. False at the
 * end of the records. */
static int piece(struct Cursor* c, uint64_t* offset, size_t* count, size_t* original,
                 size_t* patched) {
  for (;;) {
    if (c->record == patchSize) return 0;
    if (patchSize - c->record < 8) fail("cut record");
    uint64_t length = u32(c->record + 4);
    if (patchSize - c->record - 8 < 2 * length) fail("cut record");
    if (c->within == length) {
      c->record += 8 + 2 * length;
      c->within = 0;
      continue;
    }
    uint64_t left = length - c->within;
    *count = left < kSpanLimit ? (size_t)left : kSpanLimit;
    *offset = u32(c->record) + c->within;
    *original = c->record + 8 + c->within;
    *patched = c->record + 8 + length + c->within;
    c->within += *count;
    return 1;
  }
}

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: inplace PATCH TARGET\n");
    return 2;
  }
  int pfd = open(argv[1], O_RDONLY);
  int tfd = open(argv[2], O_RDWR);
  struct stat st;
  if (pfd < 0 || tfd < 0 || fstat(pfd, &st) != 0) fail(strerror(errno));
  patchSize = (size_t)st.st_size;
  patch = mmap(NULL, patchSize, PROT_READ, MAP_PRIVATE, pfd, 0);
  if (patch == MAP_FAILED) fail(strerror(errno));
  madvise((void*)patch, patchSize, MADV_SEQUENTIAL);
  if (patchSize < 18 || memcmp(patch, "PATCH1", 6) != 0) fail("not a patch");
  size_t at = 6;
  at += 4 + u32(at); /* the name */
  at += 4;           /* the size */
  at += 4 + u32(at); /* the message */
  if (at > patchSize) fail("cut header");
  /* A record of two equal sides trims to nothing in every reader. The one
   * that opens a patch carries the digests of the whole files, and an apply
   * of such a patch reads the whole target once to check it: so does this
   * floor. */
  if (patchSize - at >= 8 + 2 * 48 && u32(at) == 0 && u32(at + 4) == 48 &&
      memcmp(patch + at + 8, "DIGEST:", 7) == 0 &&
      memcmp(patch + at + 8, patch + at + 8 + 48, 48) == 0) {
    at += 8 + 2 * 48;
    static uint8_t whole[1 << 20];
    ssize_t got;
    while ((got = read(tfd, whole, sizeof whole)) > 0) {
    }
    if (got < 0) fail(strerror(errno));
  }

  uint8_t* span = malloc(kSpanLimit + 2 * kPage);
  if (span == NULL) fail("no memory");
  struct Cursor next = {at, 0};
  int direction = -1; /* 0: write the patched side; 1: the original side */
  uint64_t dirtyBegin = UINT64_MAX, dirtyBytes = 0; /* written since the last write-back */
  uint64_t offset;
  size_t count, original, patched;
  int more = piece(&next, &offset, &count, &original, &patched);
  while (more) {
    /* Gather the pieces of one span, then read, check, change and write it. */
    struct Cursor first = next;
    uint64_t begin = offset, end = offset + count;
    size_t pieces = 1;
    struct Cursor after = next;
    uint64_t o;
    size_t n, a, b;
    while ((more = piece(&after, &o, &n, &a, &b)) && o < end + kPage && o + n - begin <= kSpanLimit) {
      end = o + n;
      ++pieces;
    }
    size_t length = (size_t)(end - begin);
    if (pread(tfd, span, length, (off_t)begin) != (ssize_t)length) fail("short target");
    /* `first` lies after the span's first piece: walk it, then the rest. */
    struct Cursor walk = first;
    uint64_t po = offset;
    size_t pn = count, pa = original, pb = patched;
    for (size_t i = 0; i < pieces; ++i) {
      if (i > 0) piece(&walk, &po, &pn, &pa, &pb);
      uint8_t* here = span + (po - begin);
      if (direction < 0) direction = memcmp(here, patch + pa, pn) == 0 ? 0 : 1;
      const uint8_t* expected = patch + (direction == 0 ? pa : pb);
      const uint8_t* wanted = patch + (direction == 0 ? pb : pa);
      if (memcmp(here, expected, pn) != 0) fail("target holds neither side");
      memcpy(here, wanted, pn);
    }
    if (pwrite(tfd, span, length, (off_t)begin) != (ssize_t)length) fail("short write");
    if (dirtyBegin == UINT64_MAX) dirtyBegin = begin;
    dirtyBytes += length < kPage ? kPage : length;
    if (dirtyBytes >= kWriteBackStep) {
      sync_file_range(tfd, (off_t)dirtyBegin, (off_t)(end - dirtyBegin), SYNC_FILE_RANGE_WRITE);
      dirtyBegin = UINT64_MAX;
      dirtyBytes = 0;
    }
    if (more) {
      offset = o;
      count = n;
      original = a;
      patched = b;
      next = after;
    }
  }
  if (fdatasync(tfd) != 0 || close(tfd) != 0) fail(strerror(errno));
  return 0;
}
