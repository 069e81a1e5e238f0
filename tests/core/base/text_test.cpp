#include "base/text.h"

#include <gtest/gtest.h>

using vexal::limitCodePoints;
using vexal::splitFields;
using vexal::trimSpace;

TEST(LimitCodePoints, CutsByCodePointsNotBytes) {
  std::string ellipses;
  for (int i = 0; i < 1001; ++i) ellipses += "\u2026";
  auto cut = limitCodePoints(ellipses, 1000);
  EXPECT_EQ(cut.size(), 3000u);
  EXPECT_EQ(cut, ellipses.substr(0, 3000));
  EXPECT_EQ(limitCodePoints("abc", 10), "abc");
  EXPECT_EQ(limitCodePoints("abc", 0), "");
}

TEST(LimitCodePoints, ReplacesEachInvalidByteEvenWhenNothingIsCut) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"ab\xffgh", "ab\uFFFDgh"},
      {"\xc3", "\uFFFD"},                                // cut short
      {"\xc0\xaf", "\uFFFD\uFFFD"},                      // overlong
      {"\xed\xa0\x80", "\uFFFD\uFFFD\uFFFD"},            // a surrogate
      {"\xf4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
      {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(limitCodePoints(c.in, 1000), c.out) << c.in;
    // A column is as wide as what will be shown, so counting agrees with the replacement.
    EXPECT_EQ(vexal::codePointCount(c.in), vexal::codePointCount(c.out)) << c.in;
  }
}

TEST(TrimSpace, TrimsUnicodeWhiteSpaceOnly) {
  EXPECT_EQ(trimSpace(" \t\r\n x y \v\f"), "x y");
  EXPECT_EQ(trimSpace("\u00a0\u3000token\u2029\u0085"), "token");
  EXPECT_EQ(trimSpace("\u200btoken\ufeff"), "\u200btoken\ufeff");  // not white space
  EXPECT_EQ(trimSpace("   "), "");
  EXPECT_EQ(trimSpace("x\x80"), "x\x80");
}

TEST(SplitFields, SplitsAtRunsOfWhiteSpace) {
  auto fields = splitFields("  1.\tAS1\u00a0 (x)  \r");
  ASSERT_EQ(fields.size(), 3u);
  EXPECT_EQ(fields[0], "1.");
  EXPECT_EQ(fields[1], "AS1");
  EXPECT_EQ(fields[2], "(x)");
  EXPECT_TRUE(splitFields(" \r ").empty());
}

TEST(FixedPoint, RoundsHalvesToEvenLikePrintf) {
  struct Case {
    double value;
    int decimals;
    std::string out;
  };
  const Case cases[] = {
      {12.5, 0, "12"},
      {13.5, 0, "14"},
      {0.5, 0, "0"},
      {99.5, 0, "100"},
      {0.25, 1, "0.2"},
      {0.75, 1, "0.8"},
      {12.25, 1, "12.2"},
      {0.04, 1, "0.0"},
      {-0.5, 0, "-0"},
      {1234.56, 1, "1234.6"},
      // Not every decimal half is a binary half: 2.675 is stored a little below it.
      {2.675, 2, "2.67"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(vexal::fixedPoint(c.value, c.decimals), c.out) << c.value << " " << c.decimals;
  }
  // Every digit of an absurd value, none cut off.
  EXPECT_EQ(vexal::fixedPoint(1e55, 1).size(), 58u);
}
