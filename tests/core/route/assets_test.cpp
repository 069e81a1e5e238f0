/*
 * Looks up embedded files in an asset table passed as an argument, compares them with their copies
 * on disk, and checks the error for a path that was not embedded.
 */
#include "route/assets.h"

#include <gtest/gtest.h>

#include "route_fixtures.h"

namespace vexal_test {
extern const std::span<const vexal::embeddedAsset> sampleAssets;
}

namespace {

TEST(Assets, EmbeddedByteForByte) {
  for (const char* name : {"embedded_sample.txt", "embedded_empty.txt"}) {
    auto asset = vexal::findAsset(vexal_test::sampleAssets, std::string("tests/core/route/") + name);
    ASSERT_TRUE(asset) << asset.error().text();
    // The length comes from the asset, so zero bytes and the empty file compare correctly.
    auto bytes = std::string(reinterpret_cast<const char*>(asset->data()), asset->size());
    EXPECT_EQ(bytes, routeFixtures::readFile(std::filesystem::path(MONITOR_SOURCE_DIR) /
                                             "tests/core/route" / name));
  }
}

TEST(Assets, MissingAsset) {
  auto asset = vexal::findAsset(vexal_test::sampleAssets, "tests/core/other.txt");
  ASSERT_FALSE(asset);
  EXPECT_EQ(asset.error().text(), "asset tests/core/other.txt is not built into this program");
  // Only Windows builds carry WinMTR.
  EXPECT_FALSE(vexal::readAsset("assets/winmtr/WinMTR-x64.zip"));
}

}  // namespace
