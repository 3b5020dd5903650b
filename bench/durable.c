/* The durable write floor of a create:
 *
 *   durable FILE_A FILE_B BYTES OUT
 *
 * reads both inputs whole, 128 KiB at a time, writes the first BYTES of
 * what it read (both inputs' bytes, repeated if BYTES is larger) into a new
 * file OUT and forces it to stable storage with fdatasync. BYTES is the
 * byte count of the patch the create writes, so the floor writes and
 * flushes exactly as much as the tool must before its patch takes its name,
 * and reads exactly as much as it compares.
 */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

enum { kPiece = 128 << 10 };

static void fail(const char* what) {
  fprintf(stderr, "durable: %s\n", what);
  exit(1);
}

int main(int argc, char** argv) {
  if (argc != 5) {
    fprintf(stderr, "usage: durable FILE_A FILE_B BYTES OUT\n");
    return 2;
  }
  uint64_t left = strtoull(argv[3], NULL, 10);
  int out = open(argv[4], O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (out < 0) fail(strerror(errno));
  static uint8_t piece[kPiece];
  for (int pass = 0; pass == 0 || left > 0; ++pass) {
    for (int i = 1; i <= 2; ++i) {
      int in = open(argv[i], O_RDONLY);
      if (in < 0) fail(strerror(errno));
      ssize_t got;
      while ((got = read(in, piece, sizeof piece)) > 0) {
        size_t now = left < (uint64_t)got ? (size_t)left : (size_t)got;
        if (now > 0 && write(out, piece, now) != (ssize_t)now) fail("short write");
        left -= now;
        if (left == 0 && pass > 0) break;
      }
      if (got < 0) fail(strerror(errno));
      close(in);
    }
    if (pass > 0 && left > 0 && lseek(out, 0, SEEK_CUR) == 0) fail("empty inputs");
  }
  if (fdatasync(out) != 0 || close(out) != 0) fail(strerror(errno));
  return 0;
}
