/*
 * Runs address literals through parsing and back to text, checking that accepted input comes out
 * in one canonical form and that near misses are refused. The first test is a table of such round
 * trips; the second works on parsed values, removing the IPv4 mapping or the zone, testing for
 * loopback and building the text of a connection target.
 */
#include "base/address.h"

#include <gtest/gtest.h>

using vexal::addressText;
using vexal::parseAddress;

TEST(Address, LiteralsAndTheirTextForms) {
  struct Case {
    const char* in;
    const char* text;  // null: refused
  };
  const Case cases[] = {
      {"203.0.113.10", "203.0.113.10"},
      {"0.0.0.0", "0.0.0.0"},
      {"255.255.255.255", "255.255.255.255"},
      {"01.2.3.4", nullptr},
      {"1.2.3.256", nullptr},
      {"1.2.3", nullptr},
      {"1.2.3.4.5", nullptr},
      {"127.1", nullptr},
      {" 1.2.3.4", nullptr},
      {"1.2.3.4 ", nullptr},
      {"", nullptr},
      {"2001:db8::25", "2001:db8::25"},
      {"2001:DB8:0:0:0:0:0:25", "2001:db8::25"},
      {"2001:db8:0:0:1:0:0:1", "2001:db8::1:0:0:1"},
      {"2001:db8:0:1:1:1:1:1", "2001:db8:0:1:1:1:1:1"},
      {"0:0:0:0:0:0:0:1", "::1"},
      {"::", "::"},
      {"::ffff:192.0.2.1", "::ffff:192.0.2.1"},
      {"::FFFF:c000:0201", "::ffff:192.0.2.1"},
      {"64:ff9b::192.0.2.33", "64:ff9b::c000:221"},
      {"fe80::1%eth0", "fe80::1%eth0"},
      {"fe80::1%3", "fe80::1%3"},
      {"fe80::1%", nullptr},
      {"[2001:db8::25]", nullptr},
      {"2001:db8::25::1", nullptr},
      {"1:2:3:4:5:6:7:8:9", nullptr},
      {"1:2:3:4:5:6:7::8", nullptr},
      {"12345::", nullptr},
      {":1::", nullptr},
      {"1::2:", nullptr},
      {"::ffff:01.2.3.4", nullptr},
      {"1:2:3:4:5:6:1.2.3.4", "1:2:3:4:5:6:102:304"},
      {"1:2:3:4:5:1.2.3.4", nullptr},
      {"g::1", nullptr},
  };
  for (const auto& c : cases) {
    auto address = parseAddress(c.in);
    if (!c.text) {
      EXPECT_FALSE(address) << c.in;
      continue;
    }
    ASSERT_TRUE(address) << c.in;
    EXPECT_EQ(addressText(*address), c.text) << c.in;
  }
  // The table accepts this same literal with the default argument; passing false refuses the zone.
  EXPECT_FALSE(parseAddress("fe80::1%eth0", false));
}

TEST(Address, MappedZonedAndLoopback) {
  auto mapped = *parseAddress("::ffff:127.0.0.1");
  EXPECT_TRUE(mapped.isV4Mapped());
  EXPECT_EQ(addressText(mapped.unmapped()), "127.0.0.1");
  // The mapped form counts as loopback without being unmapped first.
  EXPECT_TRUE(isLoopback(mapped));
  EXPECT_TRUE(isLoopback(*parseAddress("127.8.9.10")));
  EXPECT_TRUE(isLoopback(*parseAddress("0::1")));
  EXPECT_FALSE(isLoopback(*parseAddress("::1%lo")));
  EXPECT_FALSE(isLoopback(*parseAddress("128.0.0.1")));
  EXPECT_EQ(addressText(parseAddress("fe80::1%3")->withoutZone()), "fe80::1");
  EXPECT_EQ(connectionTarget(*parseAddress("10.1.2.3"), 25565), "10.1.2.3:25565");
  // Brackets keep the port apart from the colons of an IPv6 address.
  EXPECT_EQ(connectionTarget(*parseAddress("fe80::1%eth0"), 25565), "[fe80::1%eth0]:25565");
}
