// Finding the patch carried at the end of an executable, and reading it
// where it lies: the readers of patch files get a window of the executable's
// own file, so nothing is copied out and no temporary folder is needed.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "patch/patch_format.h"
#include "platform/env.h"
#include "platform/env_wrapper.h"

namespace varnel {

/// Where a carried patch lies in its executable: from `begin` up to the
/// trailer at `trailerPosition`.
struct CarriedPatch {
  uint64_t begin = 0;
  uint64_t trailerPosition = 0;
};

/// The patch that the executable open in `image` carries: its trailer ends
/// the file; or ends just before the certificate table of a signed Windows
/// image and the zero bytes that align the table; or, with no table, just
/// before up to seven zero bytes that a tool removing a signature leaves.
/// The patch magic decides between the places. nullopt when it carries
/// none, also when it cannot be read.
std::optional<CarriedPatch> findCarriedPatch(platform::File& image);

/// Whether the file `path` of `env` carries a patch: it does not begin
/// with the patch magic itself (a patch file is never taken for a copy) and
/// `findCarriedPatch` finds one.
bool carriesPatch(platform::Env& env, const std::string& path);

/// The patch that the file `path` of `env` carries, opened as
/// `Env::openForSteadyReading` opens a file and shown as a file of its own
/// (from the patch's first byte to the trailer); nullptr when the file
/// cannot be opened or carries no patch.
std::unique_ptr<platform::File> openCarriedPatch(platform::Env& env, const std::string& path);

/// The header of the patch that the file `path` of `env` carries: the
/// stored name and size of its target, and its message. Ends the run
/// through `failWith` when the patch cannot be read
/// (`failures::kPatchUnreadable`) or its header is not whole
/// (`failures::kNotAPatch`).
PatchHeader carriedPatchHeader(platform::Env& env, const std::string& path);

/// The environment of a run that reads the patch `copyName` carries: the
/// patch readers' open of that name (`openForSteadyReading`) gives the
/// carried patch where it lies; every other call goes to the target as it
/// is. So the progress line names the copy, and the refusal of a target
/// that is the patch itself refuses the copy.
class CarriedPatchEnv final : public platform::EnvWrapper {
 public:
  /// Reads the patch of `copyName` in `target`, which must outlive this.
  CarriedPatchEnv(platform::Env& target, std::string copyName);

  std::unique_ptr<platform::File> openForSteadyReading(const std::string& name) override;

 private:
  std::string copyName_;
};

}  // namespace varnel
