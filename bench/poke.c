/* The least work an in-place, durable apply of the sparse input can do:
 *
 *   poke FILE STRIDE
 *
 * reads one byte in every STRIDE bytes of FILE, writes it back changed and
 * then forces the file to stable storage, so that every STRIDE bytes one
 * page of the file reaches the disk. Each run flips the same bytes again;
 * the content does not matter, only the pattern of writes.
 */
#define _XOPEN_SOURCE 700
#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: poke FILE STRIDE\n");
    return 2;
  }
  long long stride = atoll(argv[2]);
  int fd = open(argv[1], O_RDWR);
  struct stat st;
  if (stride <= 0 || fd < 0 || fstat(fd, &st) != 0) {
    fprintf(stderr, "poke: %s: %s\n", argv[1], strerror(errno));
    return 2;
  }
  for (off_t at = stride / 2; at < st.st_size; at += stride) {
    unsigned char byte;
    if (pread(fd, &byte, 1, at) != 1) return 1;
    byte ^= 0xFF;
    if (pwrite(fd, &byte, 1, at) != 1) return 1;
  }
  if (fsync(fd) != 0 || close(fd) != 0) return 1;
  return 0;
}
