// A stand-in for another Windows program that has a file open: opens the file
// named by its first argument for reading (and writing, when the second
// argument is "write"), prints "held" once it is open, and keeps it open
// until its standard input ends.
#include <windows.h>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  if (argc != 2 && !(argc == 3 && std::strcmp(argv[2], "write") == 0)) return 2;
  const DWORD access = argc == 3 ? GENERIC_READ | GENERIC_WRITE : GENERIC_READ;
  // Others may read and write the file as well; only an open that asks for
  // the file alone is refused while this one lasts.
  HANDLE file = CreateFileA(argv[1], access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 1;
  std::fputs("held\n", stdout);
  std::fflush(stdout);
  char buffer[64];
  while (std::fread(buffer, 1, sizeof buffer, stdin) > 0) {
  }
  CloseHandle(file);
  return 0;
}
