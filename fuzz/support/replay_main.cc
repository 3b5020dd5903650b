// Replays fuzz inputs without the fuzzer: every file named on the command
// line, and every file in every directory named there (in name order,
// skipping hidden files), is handed once to LLVMFuzzerTestOneInput. A broken
// invariant aborts the process; a clean run exits with status 0.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

bool readWhole(const std::filesystem::path& path, std::string& contents) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return false;
  contents.clear();
  char buffer[65536];
  size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) contents.append(buffer, got);
  const bool ok = std::ferror(file) == 0;
  std::fclose(file);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::filesystem::path> inputs;
  for (int i = 1; i < argc; ++i) {
    const std::filesystem::path path = argv[i];
    std::error_code error;
    if (std::filesystem::is_directory(path, error)) {
      std::vector<std::filesystem::path> found;
      for (const auto& entry : std::filesystem::directory_iterator(path)) {
        if (entry.is_regular_file() && entry.path().filename().string()[0] != '.') {
          found.push_back(entry.path());
        }
      }
      std::sort(found.begin(), found.end());
      inputs.insert(inputs.end(), found.begin(), found.end());
    } else if (std::filesystem::is_regular_file(path, error)) {
      inputs.push_back(path);
    } else {
      std::fprintf(stderr, "no such input file or directory: %s\n", argv[i]);
      return 1;
    }
  }
  std::string contents;
  for (const std::filesystem::path& path : inputs) {
    if (!readWhole(path, contents)) {
      std::fprintf(stderr, "cannot read %s\n", path.c_str());
      return 1;
    }
    std::fprintf(stderr, "replaying %s (%zu bytes)\n", path.c_str(), contents.size());
    // An allocation of exactly the input's size, so that a sanitizer sees a
    // read past its end.
    std::unique_ptr<uint8_t[]> exact(new uint8_t[contents.size()]);
    std::copy(contents.begin(), contents.end(), exact.get());
    LLVMFuzzerTestOneInput(exact.get(), contents.size());
  }
  std::printf("%zu inputs replayed\n", inputs.size());
  return 0;
}
