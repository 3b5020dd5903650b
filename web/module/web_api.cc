// What the page's worker calls: the tool's own run, given an argument list,
// the same run as a check that also digests the file it looks at, and two
// read-only looks at a patch that the page takes before it asks for the file
// to fix. Every file named here is an entry of the worker's file store
// (src/platform/env_wasm.cc).
#include <emscripten.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "apply/opened_patch.h"
#include "base/digest.h"
#include "base/failure.h"
#include "cli/front_end.h"
#include "platform/env.h"
#include "platform/env_wrapper.h"
#include "selfapply/extract.h"

namespace {

// clang-format off
EM_JS(void, pageHeader, (const char* targetName, double targetSize, const char* message,
                         double messageSize), {
  self.varnelStore.header(UTF8ToString(targetName), targetSize,
                          HEAPU8.slice(message, message + messageSize));
});
EM_JS(void, pageFailure, (const char* message), {
  self.varnelStore.failure(UTF8ToString(message));
});
EM_JS(void, pageCarriedPatch, (const char* name), {
  self.varnelStore.carriedPatch(UTF8ToString(name));
});
EM_JS(void, pageOwnDigest, (const char* hex), {
  self.varnelStore.ownDigest(UTF8ToString(hex));
});
// clang-format on

/// Splits `joined` at its newlines: the page's way of passing a list.
std::vector<std::string> splitLines(const char* joined) {
  std::vector<std::string> parts;
  std::string part;
  for (const char* c = joined; *c != '\0'; ++c) {
    if (*c == '\n') {
      parts.push_back(part);
      part.clear();
    } else {
      part += *c;
    }
  }
  if (!part.empty()) parts.push_back(part);
  return parts;
}

/// Runs the tool in `env` with the newline-separated `arguments`.
int runWith(varnel::platform::Env& env, const char* arguments) {
  std::vector<std::string> words = splitLines(arguments);
  std::vector<char*> argv;
  std::string program = "varnel";
  argv.push_back(program.data());
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  return varnel::runProcess(env, static_cast<int>(words.size() + 1), argv.data());
}

/// Hands `failure`'s message to the page and returns its exit status.
int refuse(const varnel::Failure& failure) {
  pageFailure(std::string(failure.message).c_str());
  return varnel::exitStatus(failure.status);
}

/// The digest of one file, fed by the reads that others make of it: every
/// byte read at the front of what has been taken in so far extends it, so
/// that a front-to-back pass costs no read of its own.
struct FollowedDigest {
  varnel::DigestStream stream;
  uint64_t taken = 0;  ///< The bytes from the start taken in so far.
  bool opened = false;

  /// Takes in what of `count` bytes read at `position` lies past `taken`.
  void follow(uint64_t position, const void* buffer, int64_t count) {
    if (count <= 0 || position > taken) return;
    const uint64_t end = position + static_cast<uint64_t>(count);
    if (end <= taken) return;
    stream.update(static_cast<const uint8_t*>(buffer) + (taken - position), end - taken);
    taken = end;
  }
};

/// A file whose reads also feed a `FollowedDigest`.
class FollowedFile final : public varnel::platform::File {
 public:
  FollowedFile(std::unique_ptr<varnel::platform::File> file, FollowedDigest& digest)
      : file_(std::move(file)), digest_(digest) {}

  int64_t read(void* buffer, size_t count) override {
    const uint64_t position = file_->tell();
    const int64_t got = file_->read(buffer, count);
    digest_.follow(position, buffer, got);
    return got;
  }
  bool write(const void* buffer, size_t count) override { return file_->write(buffer, count); }
  bool seek(uint64_t position) override { return file_->seek(position); }
  int64_t readAt(uint64_t position, void* buffer, size_t count) override {
    const int64_t got = file_->readAt(position, buffer, count);
    digest_.follow(position, buffer, got);
    return got;
  }
  bool writeAt(uint64_t position, const void* buffer, size_t count) override {
    return file_->writeAt(position, buffer, count);
  }
  uint64_t tell() const override { return file_->tell(); }
  uint64_t size() const override { return file_->size(); }
  bool sync() override { return file_->sync(); }
  bool close() override { return file_->close(); }

 private:
  std::unique_ptr<varnel::platform::File> file_;
  FollowedDigest& digest_;
};

/// The system's environment, with the reads of one file followed by a digest.
class DigestingEnv final : public varnel::platform::EnvWrapper {
 public:
  DigestingEnv(varnel::platform::Env& env, std::string name, FollowedDigest& digest)
      : EnvWrapper(env), name_(std::move(name)), digest_(digest) {}

  std::unique_ptr<varnel::platform::File> openForReading(const std::string& name) override {
    std::unique_ptr<varnel::platform::File> file = target().openForReading(name);
    if (!file || name != name_ || digest_.opened) return file;
    digest_.opened = true;
    return std::make_unique<FollowedFile>(std::move(file), digest_);
  }

 private:
  std::string name_;
  FollowedDigest& digest_;
};

/// Reads what of `name` the digest has not taken in yet; false when the
/// file cannot be read to its end.
bool completeDigest(varnel::platform::Env& env, const std::string& name, FollowedDigest& digest) {
  std::unique_ptr<varnel::platform::File> file = env.openForReading(name);
  if (!file) return false;
  std::vector<uint8_t> buffer(std::min<uint64_t>(file->size(), uint64_t{1} << 24));
  while (digest.taken < file->size()) {
    const int64_t got = file->readAt(digest.taken, buffer.data(), buffer.size());
    if (got <= 0) return false;
    digest.follow(digest.taken, buffer.data(), got);
  }
  return true;
}

}  // namespace

extern "C" {

/// Runs the tool with the newline-separated `arguments`, exactly as the
/// console does (its lines go to the page), and returns the exit status.
EMSCRIPTEN_KEEPALIVE int varnelRun(const char* arguments) {
  return runWith(varnel::platform::systemEnv(), arguments);
}

/// Runs the tool as `varnelRun` does (a check, by the page's arguments) and
/// hands the page the digest of the file `targetName` as a whole, taken on
/// the reads the run makes of it, the rest read after it where the run
/// stopped early. No digest goes to the page when the run never opened the
/// file or it cannot be read to its end.
EMSCRIPTEN_KEEPALIVE int varnelCheck(const char* arguments, const char* targetName) {
  varnel::platform::Env& env = varnel::platform::systemEnv();
  FollowedDigest digest;
  DigestingEnv digesting(env, targetName, digest);
  const int status = runWith(digesting, arguments);
  try {
    if (digest.opened && completeDigest(env, targetName, digest)) {
      pageOwnDigest(varnel::toHex(digest.stream.finish()).c_str());
    }
  } catch (const std::bad_alloc&) {
    // The digest is extra; the check's own answer is given already.
  }
  return status;
}

/// Opens the patch `name` and checks it as a whole, its records walked to
/// the end as an apply and a check do, then hands its target name, target
/// size and message to the page. Returns 0, or the exit status the console
/// gives for such a patch (4 unreadable, 8 not a whole patch), its message
/// to the page.
EMSCRIPTEN_KEEPALIVE int varnelDescribe(const char* name) {
  try {
    const varnel::OpenedPatch patch = varnel::openPatch(varnel::platform::systemEnv(), name);
    const varnel::PatchHeader& header = patch.header;
    pageHeader(header.targetName.c_str(), header.targetSize, header.message.data(),
               static_cast<double>(header.message.size()));
    return 0;
  } catch (const varnel::Failure& failure) {
    return refuse(failure);
  } catch (const std::bad_alloc&) {
    return refuse(varnel::failures::kOutOfMemory);
  }
}

/// When the file `name` is a self-applying executable, copies its carried
/// patch out, as the executable itself does when started, and hands the
/// copy's name to the page. Returns 0 whether or not a patch was carried,
/// or the exit status of a carried patch that cannot be copied out, its
/// message to the page.
EMSCRIPTEN_KEEPALIVE int varnelExtract(const char* name) {
  try {
    const std::string patch = varnel::extractEmbeddedPatch(varnel::platform::systemEnv(), name);
    if (!patch.empty()) pageCarriedPatch(patch.c_str());
    return 0;
  } catch (const varnel::Failure& failure) {
    return refuse(failure);
  } catch (const std::bad_alloc&) {
    return refuse(varnel::failures::kOutOfMemory);
  }
}

}  // extern "C"
