// What the page's worker calls: the tool's own run, given an argument list,
// and two read-only looks at a patch that the page takes before it asks for
// the file to fix. Every file named here is an entry of the worker's file store
// (src/platform/env_wasm.cc); what the looks find goes to the page through
// the worker's channel to it (web/page/page_channel.js).
#include <emscripten.h>

#include <new>
#include <optional>
#include <string>
#include <vector>

#include "apply/apply_set.h"
#include "apply/opened_patch.h"
#include "base/digest.h"
#include "base/failure.h"
#include "cli/front_end.h"
#include "platform/env.h"
#include "selfapply/carried_patch.h"

namespace {

// clang-format off
EM_JS(void, pageHeader, (const char* targetName, double targetSize, const char* message,
                         double messageSize), {
  self.varnelPage.header(UTF8ToString(targetName), targetSize,
                          HEAPU8.slice(message, message + messageSize));
});
EM_JS(void, pageSet, (const char* message, double messageSize, const char* versions,
                      const char* names), {
  self.varnelPage.set(HEAPU8.slice(message, message + messageSize), UTF8ToString(versions),
                      UTF8ToString(names));
});
EM_JS(void, pageFailure, (const char* message), {
  self.varnelPage.failure(UTF8ToString(message));
});
EM_JS(void, pageCarriedPatch, (const char* name), {
  self.varnelPage.carriedPatch(UTF8ToString(name));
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

/// `parts` joined by newlines: the page's way of taking a list.
std::string joinLines(const std::vector<std::string>& parts) {
  std::string joined;
  for (const std::string& part : parts) joined += (joined.empty() ? "" : "\n") + part;
  return joined;
}

/// Reads the whole set `name` in `env`, every entry's patch walked, and
/// hands its message, the labels of its versions and the names of its
/// files (each once, in the set's order) to the page.
void describeSet(varnel::platform::Env& env, const char* name) {
  const varnel::PatchSet set = varnel::readWholeSet(env, name);
  std::vector<std::string> names;
  for (const varnel::SetEntry& entry : set.entries) {
    if (entry.version == 0) names.push_back(entry.name);
  }
  pageSet(set.message.data(), static_cast<double>(set.message.size()),
          joinLines(set.versions).c_str(), joinLines(names).c_str());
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
  return runWith(varnel::platform::systemEnv(), arguments);
}

/// Opens the patch `name` (or the patch it carries, where it lies, when it
/// is a self-applying executable) and checks it as a whole, its records
/// walked to the end as an apply and a check do, then hands its target
/// name, target size and message to the page; for a patch set, what
/// `describeSet` hands instead. Returns 0, or the exit status the console
/// gives for such a patch (4 unreadable, 8 not a whole patch), its message
/// to the page.
EMSCRIPTEN_KEEPALIVE int varnelDescribe(const char* name) {
  try {
    varnel::platform::Env& env = varnel::platform::systemEnv();
    std::optional<varnel::CarriedPatchEnv> carried;
    if (varnel::carriesPatch(env, name)) carried.emplace(env, name);
    varnel::platform::Env& patchEnv = carried ? *carried : env;
    if (varnel::isPatchSetFile(patchEnv, name)) {
      describeSet(patchEnv, name);
      return 0;
    }
    const varnel::OpenedPatch patch = varnel::openPatch(patchEnv, name);
    const varnel::PatchHeader& header = patch.header;
    pageHeader(header.targetName.c_str(), static_cast<double>(header.targetSize),
               header.message.data(), static_cast<double>(header.message.size()));
    return 0;
  } catch (const varnel::Failure& failure) {
    return refuse(failure);
  } catch (const std::bad_alloc&) {
    return refuse(varnel::failures::kOutOfMemory);
  }
}

/// When the file `name` is a self-applying executable, tells the page so:
/// every run then reads the patch it carries where it lies, under the
/// executable's own name, as the console does. Returns 0.
EMSCRIPTEN_KEEPALIVE int varnelFindCarried(const char* name) {
  try {
    if (varnel::carriesPatch(varnel::platform::systemEnv(), name)) pageCarriedPatch(name);
    return 0;
  } catch (const varnel::Failure& failure) {
    return refuse(failure);
  } catch (const std::bad_alloc&) {
    return refuse(varnel::failures::kOutOfMemory);
  }
}

}  // extern "C"
