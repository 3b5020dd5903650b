// What the page's worker calls: the tool's own run, given an argument list,
// and two read-only looks at a patch that the page shows before it asks for
// the file to fix. Every file named here is an entry of the worker's file
// store (src/platform/env_wasm.cc).
#include <emscripten.h>

#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "base/buffered_io.h"
#include "base/failure.h"
#include "cli/front_end.h"
#include "patch/patch_format.h"
#include "platform/env.h"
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

/// Hands `failure`'s message to the page and returns its exit status.
int refuse(const varnel::Failure& failure) {
  pageFailure(std::string(failure.message).c_str());
  return varnel::exitStatus(failure.status);
}

}  // namespace

extern "C" {

/// Runs the tool with the newline-separated `arguments`, exactly as the
/// console does (its lines go to the page), and returns the exit status.
EMSCRIPTEN_KEEPALIVE int varnelRun(const char* arguments) {
  std::vector<std::string> words = splitLines(arguments);
  std::vector<char*> argv;
  std::string program = "varnel";
  argv.push_back(program.data());
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  return varnel::runProcess(varnel::platform::systemEnv(), static_cast<int>(words.size() + 1),
                            argv.data());
}

/// Reads the target name, target size and message of the patch `name` and
/// hands them to the page. Returns 0, or the exit status the console gives
/// for such a patch (4 unreadable, 8 not a patch), its message to the page.
EMSCRIPTEN_KEEPALIVE int varnelDescribe(const char* name) {
  try {
    std::unique_ptr<varnel::platform::File> file =
        varnel::platform::systemEnv().openForReading(name);
    if (!file) return refuse(varnel::failures::kPatchUnreadable);
    varnel::BufferedReader in(*file);
    varnel::PatchHeader header;
    const bool complete = varnel::checkMagic(in, &header.layout) && varnel::readHeader(in, header);
    if (in.failed()) return refuse(varnel::failures::kPatchUnreadable);
    if (!complete) return refuse(varnel::failures::kNotAPatch);
    pageHeader(header.targetName.c_str(), static_cast<double>(header.targetSize),
               header.message.data(), static_cast<double>(header.message.size()));
    return 0;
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
