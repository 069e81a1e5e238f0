/*
 * Finds an asset by exact path in a linear search: the first match wins, and an absent path gives
 * an error naming it.
 */
#include "route/assets.h"

#include <algorithm>
#include <string>

namespace vexal {

Result<std::span<const std::byte>> findAsset(std::span<const embeddedAsset> assets,
                                             std::string_view path) {
  auto asset = std::ranges::find(assets, path, &embeddedAsset::path);
  if (asset == assets.end()) {
    return fail("asset " + std::string(path) + " is not built into this program");
  }
  return asset->bytes;
}

}  // namespace vexal
