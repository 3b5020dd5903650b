#include "create/create_set.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "base/buffered_io.h"
#include "base/digest.h"
#include "base/failure.h"
#include "create/summary.h"
#include "patch/block.h"
#include "patch/digest_record.h"
#include "patch/file_window.h"
#include "patch/patch_format.h"
#include "patch/patch_set.h"
#include "platform/console.h"
#include "platform/env_wrapper.h"
#include "platform/same_file.h"

namespace varnel {
namespace {

using platform::EntryKind;
using platform::FolderEntry;
using platform::printLine;
using platform::printOut;

/// The name under which the patched side of an entry is opened while its
/// patch is made; no entry name can be it, since none holds a control
/// character.
constexpr const char* kPatchedSide = "\x01patched";

/// The message and entry names in the set are counted in 32 bits.
constexpr uint64_t kCountLimit = uint64_t{1} << 32;

/// The piece in which two files are compared for equality.
constexpr size_t kComparePiece = size_t{1} << 20;

/// `relative` under the folder `root`.
std::string joinPath(const std::string& root, const std::string& relative) {
  if (root.empty()) return relative;
  const char last = root.back();
  return last == '/' || last == '\\' ? root + relative : root + "/" + relative;
}

/// Adds everything under `folder` (named `prefix` relative to the root) to
/// `tree`; false when a folder cannot be listed.
bool addTree(platform::Env& env, const std::string& folder, const std::string& prefix,
             std::map<std::string, FolderEntry>& tree) {
  std::optional<std::vector<FolderEntry>> entries = env.listFolder(folder);
  if (!entries) return false;
  for (FolderEntry& entry : *entries) {
    const std::string relative = prefix.empty() ? entry.name : prefix + "/" + entry.name;
    if (entry.kind == EntryKind::kFolder) {
      if (!addTree(env, joinPath(folder, entry.name), relative, tree)) return false;
      continue;
    }
    tree.emplace(relative, std::move(entry));
  }
  return true;
}

/// Ends the run with `failure` after a line that names the file it is
/// about; the "Comparing folders..." line before it is ended first.
[[noreturn]] void failFor(platform::Env& env, const std::string& line, const Failure& failure) {
  printLine(env);
  printLine(env, line);
  failWith(failure);
}

/// A regular file of both folders, to be compared.
struct FilePair {
  std::string name;
  std::string originalPath;
  std::string patchedPath;
};

/// Whether the two files of `pair`, both of `size` bytes, hold the same
/// bytes; reads only up to the first piece that differs.
bool sameBytes(platform::Env& env, const FilePair& pair) {
  std::unique_ptr<platform::File> original = env.openForReading(pair.originalPath);
  if (!original) failFor(env, "Cannot read: " + pair.name, failures::kOriginalUnreadable);
  std::unique_ptr<platform::File> patched = env.openForReading(pair.patchedPath);
  if (!patched) failFor(env, "Cannot read: " + pair.name, failures::kPatchedUnreadable);
  const uint64_t size = original->size();
  auto left = std::make_unique<char[]>(kComparePiece);
  auto right = std::make_unique<char[]>(kComparePiece);
  for (uint64_t at = 0; at < size;) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(size - at, kComparePiece));
    if (original->read(left.get(), want) != static_cast<int64_t>(want)) {
      failFor(env, "Cannot read: " + pair.name, failures::kOriginalUnreadable);
    }
    if (patched->read(right.get(), want) != static_cast<int64_t>(want)) {
      failFor(env, "Cannot read: " + pair.name, failures::kPatchedUnreadable);
    }
    if (std::memcmp(left.get(), right.get(), want) != 0) return false;
    at += want;
  }
  return true;
}

/// The size of the file `path`; ends the run with `failure` when it cannot
/// be opened.
uint64_t sizeOf(platform::Env& env, const std::string& path, const std::string& name,
                const Failure& failure) {
  std::unique_ptr<platform::File> file = env.openForReading(path);
  if (!file) failFor(env, "Cannot read: " + name, failure);
  return file->size();
}

/// The files that differ between the two trees, in name order. Ends the
/// run at the first name that cannot go into a set.
std::vector<FilePair> differingFiles(platform::Env& env, const std::string& originalFolder,
                                     const std::string& patchedFolder,
                                     const std::map<std::string, FolderEntry>& original,
                                     const std::map<std::string, FolderEntry>& patched,
                                     const std::string& suffix) {
  std::set<std::string> names;
  for (const auto& [name, entry] : original) names.insert(name);
  for (const auto& [name, entry] : patched) names.insert(name);

  // Every refusal that the names and sizes alone decide comes before any
  // file is read whole.
  std::vector<FilePair> candidates;
  for (const std::string& name : names) {
    const auto left = original.find(name);
    const auto right = patched.find(name);
    if (right == patched.end()) {
      failFor(env, "Only in the original folder: " + name + suffix, failures::kPatchedUnreadable);
    }
    if (left == original.end()) {
      failFor(env, "Only in the patched folder: " + name + suffix, failures::kOriginalUnreadable);
    }
    const FolderEntry& from = left->second;
    const FolderEntry& to = right->second;
    if (from.kind == EntryKind::kLink && to.kind == EntryKind::kLink && !from.linkTarget.empty() &&
        from.linkTarget == to.linkTarget) {
      continue;  // The same link on both sides: nothing to patch.
    }
    if (from.kind != EntryKind::kFile) {
      failFor(env, "Not a regular file: " + name + suffix, failures::kOriginalUnreadable);
    }
    if (to.kind != EntryKind::kFile) {
      failFor(env, "Not a regular file: " + name + suffix, failures::kPatchedUnreadable);
    }
    FilePair pair{name, joinPath(originalFolder, name), joinPath(patchedFolder, name)};
    if (sizeOf(env, pair.originalPath, name, failures::kOriginalUnreadable) !=
        sizeOf(env, pair.patchedPath, name, failures::kPatchedUnreadable)) {
      failFor(env, "Sizes differ: " + name + suffix, failures::kSizesDiffer);
    }
    candidates.push_back(std::move(pair));
  }

  std::vector<FilePair> differing;
  for (FilePair& pair : candidates) {
    if (!sameBytes(env, pair)) differing.push_back(std::move(pair));
  }
  return differing;
}

/// The environment in which the patch of one entry is made: the entry's
/// name opens its original file and `kPatchedSide` its patched one, so that
/// the patch names the file as the set does; the console lines of the
/// single-file creation are kept for the caller, not shown.
class EntryEnv final : public platform::EnvWrapper {
 public:
  EntryEnv(platform::Env& target, const FilePair& pair) : EnvWrapper(target), pair_(pair) {}

  std::unique_ptr<platform::File> openForReading(const std::string& name) override {
    if (name == pair_.name) return target().openForReading(pair_.originalPath);
    if (name == kPatchedSide) return target().openForReading(pair_.patchedPath);
    return target().openForReading(name);
  }
  void writeConsole(platform::Stream stream, std::string_view text, bool flush) override {
    if (stream == platform::Stream::kOut) {
      lines_.append(text);
      return;
    }
    target().writeConsole(stream, text, flush);
  }
  bool isTerminal(platform::Stream stream) override {
    return stream == platform::Stream::kOut ? false : target().isTerminal(stream);
  }

  /// The totals of the summary line the creation printed; zeros when it
  /// printed none.
  std::pair<uint64_t, uint64_t> totals() const {
    const size_t found = lines_.find("\nFound ");
    uint64_t bytes = 0;
    uint64_t blocks = 0;
    if (found != std::string::npos) {
      std::sscanf(lines_.c_str() + found + 1, "Found %" SCNu64 " %*s in %" SCNu64, &bytes, &blocks);
    }
    return {bytes, blocks};
  }

 private:
  const FilePair& pair_;
  std::string lines_;
};

/// Ends the run when a name of `names` could not be created on some
/// system, or would be taken there for another.
void checkNames(platform::Env& env, const std::set<std::string>& names) {
  // A name that some system could not create, or that one ignoring case
  // would take for another, would make a set that every reader refuses.
  for (const std::string& name : names) {
    if (std::optional<std::string> fault = entryNameFault(name)) {
      failFor(env, "Name not fit for every system: " + name + " (" + *fault + ")",
              failures::kPatchUnwritable);
    }
  }
  if (std::optional<std::string> name =
          collidingName(std::vector<std::string>(names.begin(), names.end()))) {
    failFor(env, "Name not fit for every system: " + *name + " (the same as another ignoring case)",
            failures::kPatchUnwritable);
  }
}

/// The digest of the whole file `path`; ends the run with `failure` when
/// it cannot be read whole.
Digest128 digestOfFile(platform::Env& env, const std::string& path, const std::string& name,
                       const Failure& failure) {
  std::unique_ptr<platform::File> file = env.openForReading(path);
  if (!file) failFor(env, "Cannot read: " + name, failure);
  auto piece = std::make_unique<char[]>(kComparePiece);
  DigestStream stream;
  for (uint64_t at = 0, size = file->size(); at < size;) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(size - at, kComparePiece));
    if (file->read(piece.get(), want) != static_cast<int64_t>(want)) {
      failFor(env, "Cannot read: " + name, failure);
    }
    stream.update(piece.get(), want);
    at += want;
  }
  return stream.finish();
}

/// What one original folder changes: the files that differ from the
/// patched folder's, each with the digest of its original when the set has
/// several versions to tell apart.
struct Version {
  std::string folder;
  std::vector<FilePair> differing;
  std::map<std::string, Digest128> digests;
};

/// Refuses two versions that are the same, naming them: the choice between
/// them would be left to chance, as each differs from the patched side in
/// the same files and those hold the same bytes.
void refuseEqualVersions(platform::Env& env, const std::vector<Version>& versions) {
  for (size_t i = 0; i < versions.size(); ++i) {
    for (size_t j = i + 1; j < versions.size(); ++j) {
      if (versions[i].digests == versions[j].digests) {
        failFor(env, "The same version twice: " + versions[i].folder + " and " + versions[j].folder,
                failures::kIdentical);
      }
    }
  }
}

/// The whole message file, byte for byte; empty without one.
std::string loadMessage(platform::Env& env, const std::string& messageName) {
  std::string message;
  if (messageName.empty()) return message;
  std::unique_ptr<platform::File> file = env.openForReading(messageName);
  if (!file || file->size() >= kCountLimit) failWith(failures::kMessageUnreadable);
  message.resize(static_cast<size_t>(file->size()));
  if (file->read(message.data(), message.size()) != static_cast<int64_t>(message.size())) {
    failWith(failures::kMessageUnreadable);
  }
  return message;
}

/// Writes `bytes` at the current position of `out`; ends the run when that
/// fails.
void writeAll(platform::File& out, const std::string& bytes) {
  if (!out.write(bytes.data(), bytes.size())) failWith(failures::kPatchUnwritable);
}

/// Writes the set of `versions` (labelled `labels`), each with an entry
/// for every name of `names`, with the contents of `messageName` as its
/// message, to `destination`; a version that leaves a name as it is gets
/// the digest of `patchedPaths`' file of that name. Prints a line per entry
/// and the total, ended with `counted` (" in 3 files.").
void writeSet(platform::Env& env, const std::vector<Version>& versions,
              const std::set<std::string>& names,
              const std::map<std::string, std::string>& patchedPaths,
              const std::vector<std::string>& labels, const PatchDestination& destination,
              const std::string& messageName, const std::string& counted) {
  const bool several = versions.size() > 1;
  const uint64_t entryCount = names.size() * versions.size();
  if (entryCount >= kCountLimit) failWith(failures::kFilesTooLarge);
  const std::string message = loadMessage(env, messageName);

  // Nothing the set is made from may be what it is written over.
  std::vector<std::string> inputs = destination.protectedNames;
  inputs.push_back(messageName);
  for (const Version& version : versions) {
    for (const FilePair& pair : version.differing) {
      inputs.push_back(pair.originalPath);
      inputs.push_back(pair.patchedPath);
    }
  }
  std::unique_ptr<platform::ReplacementFile> replacement;
  platform::File* out = destination.file;
  if (out == nullptr) {
    if (platform::leadsToAnyOf(env, destination.name, inputs) ||
        platform::leadsToConsole(env, destination.name)) {
      failWith(failures::kPatchUnwritable);
    }
    replacement = env.createReplacement(destination.name);
    if (!replacement) failWith(failures::kPatchUnwritable);
    out = &replacement->file();
  }

  std::string head;
  encodeSetHead(head, message, labels, static_cast<uint32_t>(entryCount));
  writeAll(*out, head);
  uint64_t byteTotal = 0;
  uint64_t blockTotal = 0;
  for (uint32_t index = 0; index < versions.size(); ++index) {
    const Version& version = versions[index];
    auto next = version.differing.begin();
    for (const std::string& name : names) {
      const bool differs = next != version.differing.end() && next->name == name;
      const std::string shown = several ? name + " (" + version.folder + ")" : name;
      const uint64_t entryBegin = out->tell();
      std::string entryHead;
      encodeEntryHead(entryHead, index, name, 0);
      writeAll(*out, entryHead);
      // The entry's patch is written in place, as the single-file creation
      // writes into a file it is given; its length is known once it is done.
      FileWindow window(*out, out->tell(), std::nullopt);
      if (differs) {
        printOut(env, "File " + shown + ": ");
        PatchDestination entry(name);
        entry.file = &window;
        EntryEnv entryEnv(env, *next);
        createPatch(entryEnv, name, kPatchedSide, entry, {});
        const auto [bytes, blocks] = entryEnv.totals();
        byteTotal += bytes;
        blockTotal += blocks;
        printLine(env, summaryLine(bytes, blocks));
        ++next;
      } else {
        // This version's file is the patched one: a patch of no block
        // keeps its digest, which the folder must match for this version.
        const std::string& path = patchedPaths.at(name);
        const Digest128 digest = digestOfFile(env, path, name, failures::kPatchedUnreadable);
        const uint64_t size = sizeOf(env, path, name, failures::kPatchedUnreadable);
        const PatchHeader header{name, size, {}, layoutForSize(size)};
        const FileDigests digests{digest, digest};
        BufferedWriter writer(window);
        writePatch(writer, header, BlockList{}, &digests);
        if (!writer.flush()) failWith(failures::kPatchUnwritable);
        printLine(env, "File " + shown + ": unchanged");
      }
      const uint64_t length = window.tell();
      uint8_t field[8];
      encodeSetSize(field, length);
      if (!out->writeAt(entryBegin + entryLengthOffset(name), field, sizeof field)) {
        failWith(failures::kPatchUnwritable);
      }
    }
  }
  std::string total = summaryLine(byteTotal, blockTotal);
  total.pop_back();  // the full stop, which ends the line after the files
  printLine(env, total + counted);

  printLine(env, "Writing patch file: " + destination.name);
  uint8_t size[8];
  encodeSetSize(size, out->tell());
  bool written = out->writeAt(kSetSizeOffset, size, sizeof size);
  written = replacement ? written && replacement->commit() : written && out->close();
  if (!written) failWith(failures::kPatchUnwritable);
  printLine(env, "Completed!");
}

}  // namespace

std::optional<std::map<std::string, FolderEntry>> listTree(platform::Env& env,
                                                           const std::string& root) {
  std::map<std::string, FolderEntry> tree;
  if (!addTree(env, root, {}, tree)) return std::nullopt;
  return tree;
}

void createPatchSet(platform::Env& env, const std::vector<std::string>& originalFolders,
                    const std::string& patchedFolder, const PatchDestination& destination,
                    const std::string& messageName) {
  for (const std::string& folder : originalFolders) printLine(env, "Original folder: " + folder);
  printLine(env, "Patched folder: " + patchedFolder);
  printOut(env, "Comparing folders...");
  const auto patched = listTree(env, patchedFolder);
  if (!patched) failFor(env, "Cannot list: " + patchedFolder, failures::kPatchedUnreadable);
  const bool several = originalFolders.size() > 1;
  std::vector<Version> versions;
  std::set<std::string> names;
  for (const std::string& folder : originalFolders) {
    const auto original = listTree(env, folder);
    if (!original) failFor(env, "Cannot list: " + folder, failures::kOriginalUnreadable);
    Version version{folder,
                    differingFiles(env, folder, patchedFolder, *original, *patched,
                                   several ? " (" + folder + ")" : std::string()),
                    {}};
    for (const FilePair& pair : version.differing) {
      names.insert(pair.name);
      if (several) {
        version.digests[pair.name] =
            digestOfFile(env, pair.originalPath, pair.name, failures::kOriginalUnreadable);
      }
    }
    // A version that is the patched folder itself has nothing to patch.
    if (several && version.differing.empty()) {
      failFor(env, "No file differs: " + folder, failures::kIdentical);
    }
    versions.push_back(std::move(version));
  }
  refuseEqualVersions(env, versions);
  checkNames(env, names);
  printLine(env, " DONE");
  if (names.empty()) failWith(failures::kIdentical);
  std::map<std::string, std::string> patchedPaths;
  for (const std::string& name : names) patchedPaths[name] = joinPath(patchedFolder, name);
  writeSet(env, versions, names, patchedPaths, originalFolders, destination, messageName,
           " in " + std::to_string(names.size()) + (names.size() == 1 ? " file." : " files."));
}

void createFileVersions(platform::Env& env, const std::vector<std::string>& originalNames,
                        const std::string& patchedName, const PatchDestination& destination,
                        const std::string& messageName) {
  for (const std::string& name : originalNames) printLine(env, "Original file: " + name);
  printLine(env, "Patched file: " + patchedName);
  printOut(env, "Comparing files...");
  // The receiver's file is the one every version becomes: the patched
  // file's own name, without the folders it was made in.
  const size_t folderEnd = patchedName.find_last_of("/\\");
  const std::string name =
      folderEnd == std::string::npos ? patchedName : patchedName.substr(folderEnd + 1);
  const uint64_t size = sizeOf(env, patchedName, patchedName, failures::kPatchedUnreadable);
  std::vector<Version> versions;
  for (const std::string& original : originalNames) {
    FilePair pair{name, original, patchedName};
    if (sizeOf(env, original, original, failures::kOriginalUnreadable) != size) {
      failFor(env, "Sizes differ: " + original, failures::kSizesDiffer);
    }
    if (sameBytes(env, pair)) failFor(env, "No byte differs: " + original, failures::kIdentical);
    Version version{original, {}, {}};
    version.digests[name] = digestOfFile(env, original, original, failures::kOriginalUnreadable);
    version.differing.push_back(std::move(pair));
    versions.push_back(std::move(version));
  }
  refuseEqualVersions(env, versions);
  checkNames(env, {name});
  printLine(env, " DONE");
  writeSet(env, versions, {name}, {{name, patchedName}}, originalNames, destination, messageName,
           " in " + std::to_string(versions.size()) + " versions.");
}

}  // namespace varnel
