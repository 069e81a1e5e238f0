#pragma once

#include <cstddef>
#include <span>
#include <string_view>

#include "base/error.h"

// Files built into the program by cmake/EmbedAsset.cmake.
namespace vexal {

struct embeddedAsset {
  std::string_view path;  // relative to the source tree, such as "assets/winmtr/WinMTR-x64.zip"
  std::span<const std::byte> bytes;
};

// Every asset of this build; Windows builds carry the WinMTR archives, others nothing.
extern const std::span<const embeddedAsset> builtInAssets;

// The bytes of the asset at `path` in `assets`.
Result<std::span<const std::byte>> findAsset(std::span<const embeddedAsset> assets,
                                             std::string_view path);

inline Result<std::span<const std::byte>> readAsset(std::string_view path) {
  return findAsset(builtInAssets, path);
}

}  // namespace vexal
