#include "apply/apply_set.h"

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "apply/opened_patch.h"
#include "apply/show_message.h"
#include "apply/stretches.h"
#include "apply/target_lookup.h"
#include "apply/target_passes.h"
#include "base/buffered_io.h"
#include "base/digest.h"
#include "base/failure.h"
#include "base/fingerprint.h"
#include "patch/file_window.h"
#include "patch/patch_set.h"
#include "platform/console.h"
#include "platform/env_wrapper.h"
#include "platform/same_file.h"

namespace varnel {
namespace {

using platform::printLine;

/// What one file of the folder holds, in the words of the run's direction.
enum class FileState {
  kFrom,          ///< The state the run starts from: the run writes it.
  kTo,            ///< The state the run leaves: nothing to write.
  kHalf,          ///< Both, block by block, proven the set's own file: a cut run's.
  kMissing,       ///< Not there, or cannot be opened (for writing, by an apply).
  kOtherSize,     ///< Of another size than the patch records.
  kOtherVersion,  ///< Another file of that size.
  kDamaged,       ///< Written, it would not be the file the patch promises.
  kUnchanged,     ///< The version leaves the file as it is, and it is that file.
};

/// A file of the folder as the first pass found it.
struct Inspected {
  size_t entry = 0;  ///< The entry of the set, by its place in the index.
  FileState state = FileState::kMissing;
  uint64_t size = 0;
  /// Checked through a file held open since (see `HeldTargets`): unless
  /// the file's stamp says it changed since, what the check proved still
  /// holds, and the writing pass need not read the file again.
  bool held = false;
  /// The stamp of a held file as its check began.
  std::optional<platform::FileStamp> stamp;
  /// A fingerprint of what the check noted of the entry's records, which
  /// the writing pass must find again when it reuses the check.
  uint64_t records = 0;
};

/// The failure a run ends with for a file in `state`.
const Failure& failureFor(FileState state) {
  switch (state) {
    case FileState::kMissing:
      return failures::kTargetUnreadable;
    case FileState::kOtherSize:
      return failures::kTargetSizeMismatch;
    case FileState::kDamaged:
      return failures::kNotAPatch;
    default:
      return failures::kMismatch;
  }
}

/// Whether a file in `state` ends the run before anything is written.
bool refuses(FileState state) {
  return state != FileState::kFrom && state != FileState::kTo && state != FileState::kHalf &&
         state != FileState::kUnchanged;
}

/// The state of a file in words, for the line that names it.
std::string inWords(FileState state, bool reverse) {
  switch (state) {
    case FileState::kFrom:
      return reverse ? "patched, the patch can be undone" : "the patch applies";
    case FileState::kTo:
      return reverse ? "not patched" : "already patched";
    case FileState::kHalf:
      return "partly patched by an interrupted run";
    case FileState::kMissing:
      return "missing, or cannot be opened";
    case FileState::kOtherSize:
      return "not the size recorded in the patch";
    case FileState::kOtherVersion:
      return "another version: the patch does not apply to this file";
    case FileState::kDamaged:
      return "the patch is damaged for this file";
    case FileState::kUnchanged:
      return "unchanged by this version";
  }
  return {};
}

/// The line that names `name` and tells what the file holds.
std::string fileLine(const std::string& name, const Inspected& found, bool reverse) {
  if (found.state == FileState::kMissing)
    return "File " + name + ": " + inWords(found.state, reverse);
  return "File " + name + " (" + std::to_string(found.size) +
         " bytes): " + inWords(found.state, reverse);
}

/// The patch of `entry`, read where it lies in the open set `set`, checked
/// whole as a patch file is: it names the entry's file, carries no message
/// and carries the digests of the whole files, without which a file half
/// written could not be told from another.
OpenedPatch openEntry(platform::File& set, const SetEntry& entry) {
  OpenedPatch patch =
      checkOpenedPatch(std::make_unique<FileWindow>(set, entry.patchBegin, entry.patchLength));
  if (patch.header.targetName != entry.name || !patch.header.message.empty() || !patch.digests) {
    failWith(failures::kNotAPatch);
  }
  return patch;
}

/// The digest of the whole of `target`; nullopt when it cannot be read.
std::optional<Digest128> digestOfWhole(platform::File& target) {
  constexpr size_t kPiece = size_t{1} << 20;
  auto piece = std::make_unique<uint8_t[]>(kPiece);
  DigestStream stream;
  for (uint64_t at = 0, size = target.size(); at < size;) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(size - at, kPiece));
    if (target.readAt(at, piece.get(), want) != static_cast<int64_t>(want)) return std::nullopt;
    stream.update(piece.get(), want);
    at += want;
  }
  return stream.finish();
}

/// One number for all that `ledger` noted.
uint64_t fingerprintOf(const StretchLedger& ledger) {
  Fingerprint fingerprint;
  fingerprint.addNumber(ledger.fingerprints.size());
  for (const uint64_t value : ledger.fingerprints) fingerprint.addNumber(value);
  fingerprint.addNumber(ledger.longTrims.size());
  for (const uint64_t value : ledger.longTrims) fingerprint.addNumber(value);
  return fingerprint.value();
}

/// Notes in `ledger` what the records of `patch` hold, run in the direction
/// `reverse`, as the check of a target notes it, reading the records alone;
/// false when they cannot be read.
bool recordAgain(const OpenedPatch& patch, bool reverse, StretchLedger& ledger) {
  const PatchRecords records = patch.records(reverse);
  StretchReader reader = StretchReader::recording(records.file, records.begin, records.end,
                                                  records.reverse, ledger, records.layout);
  Stretch stretch;
  while (reader.next(stretch)) {
  }
  return !reader.failed();
}

/// The state of `target`, open and of the recorded size, for the patch
/// `patch` run in the direction `reverse`; `ledger` gets what a writing
/// pass must find again.
FileState stateOf(platform::File& target, const OpenedPatch& patch, const ApplyOptions& options,
                  StretchLedger& ledger) {
  const std::optional<FileDigests> digests = patch.digestsFor(options.reverse);
  if (patch.blocksBegin == patch.blocksEnd) {
    // An entry of no block: the version's file is the patched one, and the
    // file must be it, whichever way the run goes.
    const std::optional<Digest128> digest = digestOfWhole(target);
    if (!digest) return FileState::kMissing;
    return *digest == digests->original ? FileState::kUnchanged : FileState::kOtherVersion;
  }
  std::optional<Digest128> fileDigest;
  switch (checkTarget(target, patch.records(options.reverse), ledger, &*digests, &fileDigest)) {
    case TargetState::kPatchUnreadable:
      failWith(failures::kPatchUnreadable);
    case TargetState::kUnpatched:
      return FileState::kFrom;
    case TargetState::kAlreadyPatched:
      // Its blocks hold the side the run writes; in a folder that is left
      // as it is beside files that are written, so it must be the very file
      // the run leaves, not another that shares those bytes.
      return fileDigest == digests->patched ? FileState::kTo : FileState::kOtherVersion;
    case TargetState::kInterrupted:
      return FileState::kHalf;
    case TargetState::kOtherFile:
      return options.wholeFileCheck ? FileState::kOtherVersion : FileState::kFrom;
    case TargetState::kMismatch:
      return FileState::kOtherVersion;
    case TargetState::kContradictory:
      return FileState::kDamaged;
  }
  return FileState::kOtherVersion;
}

/// An open set: its file, its name and its index.
struct OpenedSet {
  std::unique_ptr<platform::File> file;
  std::string name;
  PatchSet index;
};

/// Opens the set and reads its index; ends the run when it cannot be read
/// or is no whole set.
OpenedSet openQuietly(platform::Env& env, const std::string& setName) {
  OpenedSet set{env.openForSteadyReading(setName), setName, {}};
  if (!set.file) failWith(failures::kPatchUnreadable);
  switch (readPatchSet(*set.file, set.index)) {
    case SetRead::kRead:
      break;
    case SetRead::kNotASet:
      failWith(failures::kNotAPatch);
    case SetRead::kUnreadable:
      failWith(failures::kPatchUnreadable);
  }
  return set;
}

/// Prints "Reading patch file: " and the name, then opens the set as
/// `openQuietly` does.
OpenedSet openSet(platform::Env& env, const std::string& setName) {
  printLine(env, "Reading patch file: " + setName);
  return openQuietly(env, setName);
}

/// Opens the file of `entry` for the run: for writing when `forUpdate`,
/// else held for reading. nullptr when it cannot be, and for a name that
/// leads to the set itself or to a console stream.
std::unique_ptr<platform::File> openTarget(platform::Env& env, const OpenedSet& set,
                                           const SetEntry& entry, bool forUpdate) {
  std::unique_ptr<platform::File> target =
      forUpdate ? env.openForUpdate(entry.name) : env.openForSteadyReading(entry.name);
  if (!target) return nullptr;
  if (platform::leadsToAnyOf(env, entry.name, {set.name}) ||
      platform::leadsToConsole(env, entry.name)) {
    return nullptr;
  }
  return target;
}

/// The files of a set that an apply holds open, each under its entry's
/// name, from the check of the whole folder to the last write (and the
/// last put back) of the set: the exclusive hold of `openForUpdate` keeps
/// every other run off them all that time (and, on Windows, every other
/// writer), so that the writing pass can take what the check proved
/// instead of reading each file whole again; a file whose stamp moved in
/// between was changed by a program that takes no locks, and is checked
/// again. Open files hold no buffers, so a set of any number of files is
/// held within the same memory. Past the room the system gives for open
/// files, a file is opened anew for each use and checked again before it
/// is written.
class HeldTargets {
 public:
  /// Room for the `files` files of a set in `env`.
  HeldTargets(platform::Env& env, size_t files) : room_(env.roomForOpenFiles(files)) {}

  /// The file held under `name`; nullptr when none is.
  platform::File* find(const std::string& name) const {
    const auto found = files_.find(name);
    return found == files_.end() ? nullptr : found->second.get();
  }

  /// Takes `file` (open, under `name`) when there is room left; the file
  /// then stays with the holder. False, and `file` left as it is, when not.
  bool take(const std::string& name, std::unique_ptr<platform::File>& file) {
    if (files_.size() >= room_) return false;
    files_.emplace(name, std::move(file));
    return true;
  }

 private:
  size_t room_;
  std::map<std::string, std::unique_ptr<platform::File>> files_;
};

/// A target of a run in use: one held by `HeldTargets`, or one opened for
/// this use alone.
struct TargetInUse {
  platform::File* file = nullptr;  ///< nullptr when it cannot be opened.
  std::unique_ptr<platform::File> own;
  bool held = false;
};

/// The file of `entry` as `openTarget` gives it for writing, or for
/// reading without `held`; taken from `held` and kept there where it can
/// be.
TargetInUse useTarget(platform::Env& env, const OpenedSet& set, const SetEntry& entry,
                      HeldTargets* held) {
  TargetInUse use;
  if (held) {
    use.file = held->find(entry.name);
    if (use.file) {
      use.held = true;
      return use;
    }
  }
  use.own = openTarget(env, set, entry, held != nullptr);
  use.file = use.own.get();
  if (held && use.own) {
    platform::File* const file = use.own.get();
    if (held->take(entry.name, use.own)) use.held = true;
    use.file = file;
  }
  return use;
}

/// What every file of the set holds for `version`, in entry order. An
/// apply (`held`) opens each for writing, so that one that cannot be
/// written is refused up front, and keeps it in `held` where it can; a
/// check opens one file at a time.
std::vector<Inspected> inspectAll(platform::Env& env, const OpenedSet& set,
                                  const ApplyOptions& options, HeldTargets* held,
                                  uint32_t version) {
  std::vector<Inspected> found;
  for (size_t index = 0; index < set.index.entries.size(); ++index) {
    const SetEntry& entry = set.index.entries[index];
    if (entry.version != version) continue;
    const OpenedPatch patch = openEntry(*set.file, entry);
    Inspected file;
    file.entry = index;
    TargetInUse target = useTarget(env, set, entry, held);
    if (target.file) {
      file.size = target.file->size();
      file.state = FileState::kOtherSize;
      if (file.size == patch.header.targetSize) {
        StretchLedger ledger;
        file.held = target.held;
        if (file.held) file.stamp = target.file->stamp();
        file.state = stateOf(*target.file, patch, options, ledger);
        file.records = fingerprintOf(ledger);
      }
    }
    found.push_back(file);
  }
  return found;
}

/// The first file that refuses the run; nullopt when none does.
std::optional<size_t> firstRefusal(const std::vector<Inspected>& found) {
  for (size_t i = 0; i < found.size(); ++i) {
    if (refuses(found[i].state)) return i;
  }
  return std::nullopt;
}

/// Whether every file the version changes is in `state`.
bool allIn(const std::vector<Inspected>& found, FileState state) {
  for (const Inspected& file : found) {
    if (file.state != state && file.state != FileState::kUnchanged) return false;
  }
  return true;
}

/// The environment of the writing passes of a set: the hold on stop
/// requests belongs to the set's run, which keeps it from the first write
/// to the last, so a pass's own hold neither takes nor ends it; while
/// written files are put back, a recorded stop no longer stops a pass.
class SetWriteEnv final : public platform::EnvWrapper {
 public:
  explicit SetWriteEnv(platform::Env& target) : EnvWrapper(target) {}

  void holdStops(bool) override {}
  bool stopRequested() override { return !puttingBack_ && target().stopRequested(); }

  /// From now on, passes run to their end whatever stop was requested.
  void startPuttingBack() { puttingBack_ = true; }

 private:
  bool puttingBack_ = false;
};

/// Gives the file of `entry`, which this run wrote whole, back the side it
/// held before: the patch run the other way. Best effort: a file that
/// cannot be opened or no longer holds what was written stays as it is.
void putBack(SetWriteEnv& env, const OpenedSet& set, const SetEntry& entry,
             const ApplyOptions& options, HeldTargets& held) {
  const OpenedPatch patch = openEntry(*set.file, entry);
  TargetInUse target = useTarget(env, set, entry, &held);
  if (!target.file || target.file->size() != patch.header.targetSize) return;
  ApplyOptions back = options;
  back.reverse = !options.reverse;
  StretchLedger ledger;
  const FileState state = stateOf(*target.file, patch, back, ledger);
  if (state != FileState::kFrom && state != FileState::kHalf) return;
  writePatchedData(env, *target.file, patch.records(back.reverse), ledger, false);
  if (!target.held) target.file->close();
}

/// Writes every file not yet in the state the run leaves, one after
/// another, each on stable storage before the next. A file held since its
/// check is written on what the check found; any other is checked again
/// first. A failure or a stop puts back every file written so far, newest
/// first, and then ends the run.
void writeAll(platform::Env& env, const OpenedSet& set, const std::vector<Inspected>& found,
              const ApplyOptions& options, HeldTargets& held) {
  SetWriteEnv writeEnv(env);
  env.holdStops(true);
  std::vector<size_t> written;
  std::optional<Failure> failure;
  auto putBackWritten = [&] {
    writeEnv.startPuttingBack();
    for (auto at = written.rbegin(); at != written.rend(); ++at) {
      putBack(writeEnv, set, set.index.entries[found[*at].entry], options, held);
    }
  };
  try {
    for (size_t i = 0; i < found.size() && !failure; ++i) {
      if (found[i].state == FileState::kTo || found[i].state == FileState::kUnchanged) continue;
      if (env.stopRequested()) break;
      const SetEntry& entry = set.index.entries[found[i].entry];
      const OpenedPatch patch = openEntry(*set.file, entry);
      TargetInUse target = useTarget(env, set, entry, &held);
      if (!target.file) {
        failure = failures::kTargetUnreadable;
        break;
      }
      StretchLedger ledger;
      if (found[i].held && target.file->stamp() == found[i].stamp) {
        // Held since its check, no other run can have written the file,
        // and its stamp says no other program did: it is what the check
        // found. The records must be too.
        if (!recordAgain(patch, options.reverse, ledger) ||
            fingerprintOf(ledger) != found[i].records) {
          failure = failures::kPatchUnreadable;
          break;
        }
      } else if (target.file->size() != patch.header.targetSize ||
                 stateOf(*target.file, patch, options, ledger) != found[i].state) {
        // Closed since its check, or stamped anew: the file must still be
        // what the check found, since another program may have changed it.
        failure = failures::kMismatch;
        break;
      }
      printLine(env, "File " + entry.name + " (" + std::to_string(found[i].size) + " bytes)");
      switch (writePatchedData(writeEnv, *target.file, patch.records(options.reverse), ledger,
                               !options.quiet)) {
        case WriteOutcome::kWritten:
          written.push_back(i);
          break;
        case WriteOutcome::kTargetUnwritable:
          failure = failures::kTargetUnwritable;
          break;
        case WriteOutcome::kNotKept:
          failure = failures::kSpoolUnwritable;
          break;
      }
      // A held file stays held until the set is done with: a put back may
      // still need it.
      if (!target.held) target.file->close();
    }
  } catch (...) {
    // Whatever ends the run here (memory running out, a set that no longer
    // reads) must not leave the folder half patched.
    putBackWritten();
    env.holdStops(false);
    throw;
  }
  if (failure || env.stopRequested()) putBackWritten();
  // A stop recorded meanwhile ends the run here, with every file put back.
  env.holdStops(false);
  if (failure) failWith(*failure);
}

/// Where a set is run: a folder, or the one file a set of one name patches.
struct SetPlace {
  /// The folder, ending with a separator; empty for the current one.
  std::string folder;
  /// A file dropped onto a copy, opened for the set's one name; empty when
  /// the names are taken under `folder`.
  std::string file;
};

/// "Patch for N files in ...", the line that opens what a set does in
/// `place`.
std::string filesLine(size_t count, const SetPlace& place) {
  if (!place.file.empty()) return "Patch for the file " + place.file;
  return "Patch for " + std::to_string(count) + (count == 1 ? " file" : " files") +
         (place.folder.empty() ? std::string(" in the current folder")
                               : " in the folder " + place.folder);
}

/// The environment of a set run in another place than the current folder:
/// every name but the set's own is taken under the place's folder, and the
/// set's one name is the place's file when it has one.
class FolderEnv final : public platform::EnvWrapper {
 public:
  FolderEnv(platform::Env& target, SetPlace place, std::string setName, std::string onlyName)
      : EnvWrapper(target),
        folder_(std::move(place.folder)),
        file_(std::move(place.file)),
        setName_(std::move(setName)),
        onlyName_(std::move(onlyName)) {}

  std::unique_ptr<platform::File> openForReading(const std::string& name) override {
    return target().openForReading(under(name));
  }
  std::unique_ptr<platform::File> openForSteadyReading(const std::string& name) override {
    return target().openForSteadyReading(under(name));
  }
  std::unique_ptr<platform::File> openForUpdate(const std::string& name) override {
    return target().openForUpdate(under(name));
  }
  std::optional<platform::FileIdentity> identify(const std::string& name) override {
    return target().identify(under(name));
  }

 private:
  std::string under(const std::string& name) const {
    if (name == setName_) return name;
    return !file_.empty() && name == onlyName_ ? file_ : folder_ + name;
  }

  std::string folder_;
  std::string file_;
  std::string setName_;
  std::string onlyName_;
};

/// The number of files a set names: each version has an entry for each.
size_t fileCount(const OpenedSet& set) {
  return set.index.entries.size() / set.index.versions.size();
}

/// Where a set is run. A self-applying copy (`lookup`) takes a folder
/// dropped onto it, or, for a set of one name, a file dropped onto it, as a
/// copy of a single-file patch does; else the current folder when it holds
/// any file of the set, else its own folder when that does.
SetPlace placeFor(platform::Env& env, const OpenedSet& set, const TargetLookup& lookup) {
  if (!lookup.dropped.empty()) {
    if (env.listFolder(lookup.dropped)) {
      const char last = lookup.dropped.back();
      return {last == '/' || last == '\\' ? lookup.dropped : lookup.dropped + "/", {}};
    }
    if (fileCount(set) == 1) return {{}, lookup.dropped};
  }
  if (lookup.imageFolder.empty()) return {};
  for (const SetEntry& entry : set.index.entries) {
    if (env.identify(entry.name)) return {};
  }
  for (const SetEntry& entry : set.index.entries) {
    if (env.identify(lookup.imageFolder + entry.name)) return {lookup.imageFolder, {}};
  }
  return {};
}

/// The version of `set` that `name` names, by label or by position from
/// 1; nullopt when it names none.
std::optional<uint32_t> versionNamed(const OpenedSet& set, const std::string& name) {
  const std::vector<std::string>& versions = set.index.versions;
  for (uint32_t i = 0; i < versions.size(); ++i) {
    if (versions[i] == name) return i;
  }
  for (uint32_t i = 0; i < versions.size(); ++i) {
    if (std::to_string(i + 1) == name) return i;
  }
  return std::nullopt;
}

/// What the version of `set` is found in, in a word: the file for a set of
/// one name (the several versions of one file), else the folder.
const char* placeWord(const OpenedSet& set) {
  return fileCount(set) == 1 ? "file" : "folder";
}

/// The version the run goes with and what the files hold for it: the one
/// named; the only one; else, for an apply, the first whose every file is
/// fit for it (a folder that fits none ends the run as another version).
/// An undo of several versions must be told which. Lists the versions of a
/// set that has several.
std::vector<Inspected> chooseVersion(platform::Env& env, const OpenedSet& set,
                                     const ApplyOptions& options, HeldTargets* held,
                                     const std::string& versionName) {
  const std::vector<std::string>& versions = set.index.versions;
  if (versions.size() > 1) {
    for (size_t i = 0; i < versions.size(); ++i) {
      printLine(env, "Version " + std::to_string(i + 1) + ": " + versions[i]);
    }
  }
  std::optional<uint32_t> chosen;
  if (!versionName.empty()) {
    chosen = versionNamed(set, versionName);
    if (!chosen) failWith(failures::kUnknownVersion);
  } else if (versions.size() == 1) {
    chosen = 0;
  } else if (options.reverse) {
    failWith(failures::kUnknownVersion);
  }
  if (chosen) return inspectAll(env, set, options, held, *chosen);
  // A version whose every file is in the state the run starts from is the
  // folder's; only when there is none is one that the folder fits as a cut
  // run's taken, since an untouched file of one version can be a patched
  // file of another.
  std::optional<uint32_t> fitting;
  std::vector<Inspected> fittingFound;
  for (uint32_t i = 0; i < versions.size(); ++i) {
    std::vector<Inspected> found = inspectAll(env, set, options, held, i);
    if (firstRefusal(found)) continue;
    if (allIn(found, FileState::kFrom)) {
      chosen = i;
      fittingFound = std::move(found);
      break;
    }
    if (!fitting) {
      fitting = i;
      fittingFound = std::move(found);
    }
  }
  if (!chosen) chosen = fitting;
  if (!chosen) {
    printLine(env, std::string("This ") + placeWord(set) +
                       " is none of the versions the patch was made for");
    failWith(failures::kMismatch);
  }
  // A folder already patched is the patched one of every version alike.
  if (!allIn(fittingFound, FileState::kTo)) {
    printLine(env, std::string("This ") + placeWord(set) + " is version " +
                       std::to_string(*chosen + 1) + ": " + versions[*chosen]);
  }
  return fittingFound;
}

/// The line said when `options.reverse`, as a single-file run says it.
void sayDirection(platform::Env& env, const ApplyOptions& options) {
  if (!options.reverse) return;
  platform::printOut(env, "Reversing patch data...");
  printLine(env, " DONE");
}

}  // namespace

bool isPatchSetFile(platform::Env& env, const std::string& name) {
  // Opened as the set will be: in the environment of a self-applying copy
  // that is the patch it carries.
  std::unique_ptr<platform::File> file = env.openForSteadyReading(name);
  return file && isPatchSet(*file);
}

PatchSet readWholeSet(platform::Env& env, const std::string& setName) {
  OpenedSet set = openQuietly(env, setName);
  for (const SetEntry& entry : set.index.entries) openEntry(*set.file, entry);
  return std::move(set.index);
}

void applyPatchSet(platform::Env& outer, const std::string& setName, const ApplyOptions& options,
                   const std::string& versionName) {
  const OpenedSet set = openSet(outer, setName);
  if (!set.index.message.empty()) showMessage(outer, set.index.message);
  sayDirection(outer, options);
  const SetPlace place = placeFor(outer, set, options.lookup);
  FolderEnv env(outer, place, setName, set.index.entries.front().name);
  printLine(env, filesLine(fileCount(set), place));

  HeldTargets held(env, fileCount(set));
  const std::vector<Inspected> found = chooseVersion(env, set, options, &held, versionName);
  if (std::optional<size_t> refusal = firstRefusal(found)) {
    printLine(env, fileLine(set.index.entries[found[*refusal].entry].name, found[*refusal],
                            options.reverse));
    failWith(failureFor(found[*refusal].state));
  }
  if (allIn(found, FileState::kTo)) {
    failWith(options.reverse ? failures::kNotPatched : failures::kAlreadyPatched);
  }
  if (!allIn(found, FileState::kFrom)) {
    printLine(env, options.reverse ? kInterruptedUndoLine : kInterruptedApplyLine);
  }
  printLine(env, "Applying patch:");
  writeAll(env, set, found, options, held);
}

void checkPatchSet(platform::Env& outer, const std::string& setName, const ApplyOptions& options,
                   const std::string& versionName) {
  const OpenedSet set = openSet(outer, setName);
  sayDirection(outer, options);
  const SetPlace place = placeFor(outer, set, options.lookup);
  FolderEnv env(outer, place, setName, set.index.entries.front().name);
  printLine(env, filesLine(fileCount(set), place));
  const std::string& message = set.index.message;
  printLine(env, message.empty() ? std::string("Message: none")
                                 : "Message: " + std::to_string(message.size()) +
                                       (message.size() == 1 ? " byte" : " bytes"));

  const std::vector<Inspected> found = chooseVersion(env, set, options, nullptr, versionName);
  for (const Inspected& file : found) {
    printLine(env, fileLine(set.index.entries[file.entry].name, file, options.reverse));
  }
  const char* const apply = options.reverse ? "undoing" : "applying";
  if (std::optional<size_t> refusal = firstRefusal(found)) {
    printLine(env, "State: the patch does not apply to this folder");
    failWith(failureFor(found[*refusal].state));
  }
  if (allIn(found, FileState::kTo)) {
    printLine(env, options.reverse ? "State: no file is patched"
                                   : "State: every file is already patched");
    failWith(options.reverse ? failures::kNotPatched : failures::kAlreadyPatched);
  }
  if (!allIn(found, FileState::kFrom)) {
    printLine(env, std::string("State: partly patched by an interrupted run; ") + apply +
                       " finishes the job");
    return;
  }
  printLine(env, options.reverse ? "State: the patch can be undone on every file"
                                 : "State: the patch applies to every file");
}

}  // namespace varnel
