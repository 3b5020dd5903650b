// How the web page's file store opens a name: the one list of the modes,
// which the module passes to the store and from which web/build.sh writes
// the store's names for them (web/module/store_modes.cc), so that the two
// sides cannot disagree on a number.
#pragma once

namespace varnel::platform {

/// How the store opens a name.
enum class StoreMode : int {
  kRead = 0,    ///< An existing file, read only.
  kWrite = 1,   ///< A new, empty file under the name, replacing any earlier one.
  kUpdate = 2,  ///< An existing file, read and written.
};

/// A mode and its name on the store's side.
struct StoreModeName {
  StoreMode mode;
  const char* name;
};

/// Every mode with the name the store knows it by.
inline constexpr StoreModeName kStoreModeNames[] = {
    {StoreMode::kRead, "read"},
    {StoreMode::kWrite, "write"},
    {StoreMode::kUpdate, "update"},
};

}  // namespace varnel::platform
