/*
 * Checks that newRunID yields random version 4 UUIDs in lower case. A hand-written matcher, itself
 * tried on good and bad samples first, judges the format, and a second test gathers the characters
 * seen at each position to judge the randomness.
 */
#include "client/run_id.h"

#include <gtest/gtest.h>

#include <array>
#include <set>
#include <string>
#include <string_view>

namespace vexal {
namespace {

// ^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$
bool isVersion4UUID(std::string_view id) {
  // Comes first because the reads at 14 and 19 below need the full length.
  if (id.size() != 36) return false;
  for (std::size_t position = 0; position < id.size(); ++position) {
    const char c = id[position];
    const bool dash = position == 8 || position == 13 || position == 18 || position == 23;
    // Rejects both a missing dash at a group border and a dash anywhere else.
    if (dash != (c == '-')) return false;
    if (!dash && !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  // Index 14 opens the third group and holds the version; index 19 opens the fourth and holds the
  // variant.
  return id[14] == '4' && std::string_view("89ab").find(id[19]) != std::string_view::npos;
}

TEST(RunID, IsALowerCaseVersion4UUID) {
  EXPECT_TRUE(isVersion4UUID("5b0e7c42-9d1a-4f3e-8a27-61c4d09e3b55"));
  // Each sample breaks one rule: upper case, version 3, variant c, no dashes.
  for (std::string_view wrong :
       {"5B0E7C42-9D1A-4F3E-8A27-61C4D09E3B55", "5b0e7c42-9d1a-3f3e-8a27-61c4d09e3b55",
        "5b0e7c42-9d1a-4f3e-ca27-61c4d09e3b55", "5b0e7c429d1a4f3e8a2761c4d09e3b55"}) {
    EXPECT_FALSE(isVersion4UUID(wrong)) << wrong;
  }
  for (int i = 0; i < 200; ++i) {
    const auto id = newRunID();
    EXPECT_TRUE(isVersion4UUID(id)) << id;
  }
}

TEST(RunID, EveryRandomDigitVaries) {
  // Over 500 ids each random position takes many values: a fixed or stuck byte shows here.
  constexpr int kIDs = 500;
  std::set<std::string> ids;
  std::array<std::set<char>, 36> seen;
  for (int i = 0; i < kIDs; ++i) {
    const auto id = newRunID();
    ids.insert(id);
    for (std::size_t position = 0; position < id.size(); ++position)
      seen[position].insert(id[position]);
  }
  EXPECT_EQ(ids.size(), static_cast<std::size_t>(kIDs));
  for (std::size_t position = 0; position < seen.size(); ++position) {
    if (position == 8 || position == 13 || position == 18 || position == 23) {
      EXPECT_EQ(seen[position], std::set<char>{'-'});
    } else if (position == 14) {
      EXPECT_EQ(seen[position], std::set<char>{'4'});
    } else if (position == 19) {
      EXPECT_EQ(seen[position], (std::set<char>{'8', '9', 'a', 'b'}));
    } else {
      // One digit stays unseen at a position with chance (15/16)^500, about 1 in 10^14, so over 30
      // positions and 16 digits a chance failure is negligible.
      EXPECT_EQ(seen[position].size(), 16u) << "position " << position;
    }
  }
}

}  // namespace
}  // namespace vexal
