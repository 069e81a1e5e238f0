/*
 * Wraps an error twice and checks that the text grows outermost first, while the kind and detail
 * stay on the cause, where is and find still reach them through the chain.
 */
#include "base/error.h"

#include <gtest/gtest.h>

using vexal::Error;
using vexal::ErrorKind;

TEST(Error, WrapPrefixesTheTextAndKeepsTheCause) {
  Error cause("exit status 1", ErrorKind::exitStatus, "usage: mtr");
  auto inner = Error::wrap("unpack bundled WinMTR", cause);
  auto outer = Error::wrap("route", inner);
  EXPECT_EQ(outer.text(), "route: unpack bundled WinMTR: exit status 1");
  EXPECT_EQ(outer.kind(), ErrorKind::generic);
  ASSERT_TRUE(outer.is(ErrorKind::exitStatus));
  EXPECT_EQ(outer.find(ErrorKind::exitStatus)->detail(), "usage: mtr");
  EXPECT_EQ(outer.cause()->cause()->text(), "exit status 1");
  EXPECT_FALSE(outer.is(ErrorKind::notFound));
}
