/*
 * Covers both directions of the JSON code: writing strings, numbers and laid-out documents, and
 * reading text into values. A Writer is chained through its calls and reports any failure only at
 * finish, which consumes it. The reader keeps numbers as their source text and repairs bad
 * Unicode, but refuses bad syntax. The last test ties the two together by requiring the parser and
 * the raw writer to agree on which random texts are valid.
 */
#include "base/json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

namespace json = vexal::json;

namespace {

std::string quotedText(std::string_view text) {
  std::string out;
  json::appendQuoted(out, text);
  return out;
}

std::string numberText(double value) {
  std::string out;
  // Only records a failure, so the caller still compares whatever text was appended.
  EXPECT_TRUE(json::appendNumber(out, value));
  return out;
}

}  // namespace

TEST(JSONWrite, StringEscapes) {
  struct Case {
    std::string in, out;
  };
  // Angle brackets, the ampersand and U+2028 and U+2029 are escaped although JSON does not require
  // it; the slash and 0x7f are not. The explicit length 3 keeps the zero byte in the input, and
  // the split literal stops b from being read as part of the hex escape \xff.
  const Case cases[] = {
      {"R&D 1", R"("R\u0026D 1")"},
      {"<b>", R"("\u003cb\u003e")"},
      {"q\"b\\s/", R"("q\"b\\s/")"},
      {"\n\r\t\b\f", R"("\n\r\t\b\f")"},
      {std::string("\x01\x1f\x00", 3), R"("\u0001\u001f\u0000")"},
      {"\u2028\u2029", R"("\u2028\u2029")"},
      {"caf\u00e9 \u2026 \U0001F600", "\"caf\u00e9 \u2026 \U0001F600\""},
      {"a\xff"
       "b",
       "\"a\uFFFDb\""},
      {"\xed\xa0\x80", "\"\uFFFD\uFFFD\uFFFD\""},
      {"\x7f", "\"\x7f\""},
  };
  for (const auto& c : cases) EXPECT_EQ(quotedText(c.in), c.out) << c.in;
}

TEST(JSONWrite, NumbersInShortestPlainOrExponentForm) {
  struct Case {
    double in;
    const char* out;
  };
  // Plain form runs from 1e-6 up to just below 1e21; outside that range an exponent is used.
  // Digits are the fewest that read back to the same double, so 1152921504606846976 is written as
  // 1152921504606847 followed by three zeros.
  const Case cases[] = {
      {0, "0"},
      {12.0, "12"},
      {12.3, "12.3"},
      {100, "100"},
      {-1.5, "-1.5"},
      {0.1, "0.1"},
      {1e-6, "0.000001"},
      {1e-7, "1e-7"},
      {1.5e-7, "1.5e-7"},
      {1e20, "100000000000000000000"},
      {0.000123, "0.000123"},
      {1152921504606846976.0, "1152921504606847000"},
      {1.2345678901234568e20, "123456789012345680000"},
      {1e21, "1e+21"},
      {1.25e22, "1.25e+22"},
      {-1e21, "-1e+21"},
      {11.8, "11.8"},
      {0.30000000000000004, "0.30000000000000004"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
  };
  for (const auto& c : cases) EXPECT_EQ(numberText(c.in), c.out) << c.out;
}

TEST(JSONWrite, NonFiniteNumberFailsTheWholeWriting) {
  for (double bad : {std::nan(""), std::numeric_limits<double>::infinity(),
                     -std::numeric_limits<double>::infinity()}) {
    json::Writer writer;
    // The chain carries on after the bad number; the failure shows only in finish.
    writer.beginObject().key("n").number(bad).endObject();
    EXPECT_FALSE(std::move(writer).finish());
  }
}

TEST(JSONWrite, IndentedLayout) {
  json::Writer writer(json::Layout::indented);
  writer.beginObject();
  writer.key("ok").boolean(true);
  writer.key("empty").beginObject().endObject();
  writer.key("list").beginArray().integer(1).beginArray().endArray().endArray();
  writer.endObject();
  // Empty objects and arrays stay on one line, even when nested in an indented list.
  EXPECT_EQ(*std::move(writer).finish(),
            "{\n  \"ok\": true,\n  \"empty\": {},\n  \"list\": [\n    1,\n    []\n  ]\n}");
}

TEST(JSONWrite, RawValueIsReLaidOutWithItsTokensUnchanged) {
  const std::string raw = " { \"b\" : [ 1.50 , -0 , 1E2 , \"x\\u0041\" ] , \"a\":{ } } ";
  json::Writer compact;
  compact.beginArray().raw(raw).endArray();
  EXPECT_EQ(*std::move(compact).finish(), R"([{"b":[1.50,-0,1E2,"x\u0041"],"a":{}}])");

  json::Writer indented(json::Layout::indented);
  // The raw value is indented from the depth at which it is inserted, so its members sit four
  // spaces in.
  indented.beginObject().key("r").raw(raw).endObject();
  EXPECT_EQ(*std::move(indented).finish(),
            "{\n  \"r\": {\n    \"b\": [\n      1.50,\n      -0,\n      1E2,\n      \"x\\u0041\"\n"
            "    ],\n    \"a\": {}\n  }\n}");

  // A number alone, as writeValue writes every number, is its token too.
  json::Writer numbers;
  numbers.beginArray().raw("1.50").raw("-0").raw("1E+2").raw(" 7 ").endArray();
  EXPECT_EQ(*std::move(numbers).finish(), "[1.50,-0,1E+2,7]");
}

TEST(JSONWrite, RawValueThatIsNotOneJSONValueFails) {
  // Besides broken tokens, this covers empty input and two values in a row, since raw takes
  // exactly one value.
  for (std::string_view bad :
       {"", "{", "{} {}", "nul", "[1,]", "{\"a\" 1}", "01", "-", "1.", "1e", "+1", "1 2"}) {
    json::Writer writer;
    writer.raw(bad);
    EXPECT_FALSE(std::move(writer).finish()) << bad;
  }
}

TEST(JSONRead, AcceptsValidDocuments) {
  auto value =
      json::parse(R"( {"a":[1,-2.5e+3,true,false,null],"b":"\u00e9\ud83d\ude00","a":{}} )");
  ASSERT_TRUE(value);
  // Both members named "a" are kept, in source order; a repeated name neither replaces the earlier
  // one nor fails.
  ASSERT_EQ(value->members.size(), 3u);
  EXPECT_EQ(value->members[0].value.elements[1].text, "-2.5e+3");
  EXPECT_EQ(value->members[1].value.text, "\u00e9\U0001F600");
  EXPECT_EQ(value->members[2].value.kind, json::Kind::object);
}

TEST(JSONRead, InvalidUTF8AndLoneSurrogatesReadAsReplacement) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"\"a\xff\"", "a\uFFFD"},
      {R"("\ud800")", "\uFFFD"},
      {R"("\udc00x")", "\uFFFDx"},
      {R"("\ud800\u0041")", "\uFFFDA"},
      {R"("\ud800\ud800\udc00")", "\uFFFD\U00010000"},
      {"\"\xed\xa0\x80\"", "\uFFFD\uFFFD\uFFFD"},
  };
  for (const auto& c : cases) {
    auto value = json::parse(c.in);
    ASSERT_TRUE(value) << c.in;
    EXPECT_EQ(value->text, c.out) << c.in;
  }
}

TEST(JSONRead, RefusesMalformedText) {
  const char* cases[] = {
      "",          " ",     "{",     "[1,]",    "{\"a\":1,}", "01",   "1.",       ".5",
      "-",         "1e",    "+1",    "tru",     "nulls",      "'a'",  "\"a\tb\"", "\"\\x\"",
      "\"\\u12\"", "[1 2]", "{1:2}", "{\"a\"}", "\"open",     "{} x", "NaN",      "[\"a\"]]",
  };
  for (const char* text : cases) EXPECT_FALSE(json::parse(text)) << text;
}

TEST(JSONRead, FirstValueIgnoresWhatFollows) {
  auto prefix = json::parseFirst(R"({"id":"x"} trailing <html>)");
  ASSERT_TRUE(prefix);
  // The offset just past the closing brace: {"id":"x"} is ten bytes long.
  EXPECT_EQ(prefix->end, 10u);
  EXPECT_FALSE(json::parseFirst("   "));
  EXPECT_FALSE(json::parseFirst(R"({"id":"x")"));
}

TEST(JSONRead, DeepNestingIsRefusedNotACrash) {
  // The nesting limit lies somewhere between these two depths. The second text is well formed, so
  // only its depth can be the reason for refusal.
  EXPECT_TRUE(json::parse(std::string(500, '[') + std::string(500, ']')));
  EXPECT_FALSE(json::parse(std::string(100000, '[') + std::string(100000, ']')));
}

TEST(JSONRead, MemberNamesMatchWithoutRegardToCase) {
  EXPECT_TRUE(json::nameEquals("REPORTID", "reportId"));
  EXPECT_TRUE(json::nameEquals("Name", "name"));
  EXPECT_TRUE(json::nameEquals("\u212Aey", "key"));        // Kelvin sign folds to k
  EXPECT_TRUE(json::nameEquals("STATU\u017F", "status"));  // long s, after an ASCII start
  EXPECT_FALSE(json::nameEquals("statu\u017Fx", "status"));
  EXPECT_FALSE(json::nameEquals("status", "statu\u017F\u017F"));
  EXPECT_FALSE(json::nameEquals("report_id", "reportId"));
  EXPECT_FALSE(json::nameEquals("names", "name"));
  EXPECT_FALSE(json::nameEquals("", "name"));
}

TEST(JSONRead, NumbersAndFieldKinds) {
  EXPECT_EQ(json::numberValue("12.5"), 12.5);
  // A number too small for a double reads as zero, whereas one too large is refused.
  EXPECT_EQ(json::numberValue("1e-400"), 0.0);
  EXPECT_FALSE(json::numberValue("1e400"));

  // Starts non-empty so that the next check can show a default Value clearing it.
  std::string text = "kept";
  EXPECT_TRUE(json::readInto(json::Value{}, text));
  EXPECT_EQ(text, "");
  json::Value number{json::Kind::number, false, "5"};
  EXPECT_FALSE(json::readInto(number, text));
  std::optional<std::int64_t> integer;
  EXPECT_TRUE(json::readInto(number, integer));
  EXPECT_EQ(integer, 5);
  // A fraction is refused for an integer field, not truncated to 1.
  EXPECT_FALSE(json::readInto(json::Value{json::Kind::number, false, "1.5"}, integer));
}

TEST(JSONRead, ArbitraryBytesNeverCrash) {
  // The fixed seed gives the same texts on every run, so a failure can be repeated.
  std::mt19937 random(7);
  // Mostly characters that JSON uses, so that some random texts get past the first token, plus
  // three bytes that are not valid UTF-8 on their own.
  const std::string alphabet = "{}[]\":,\\u0123456789abcdefEe+-.tnrl \x80\xff\xed";
  for (int round = 0; round < 20000; ++round) {
    std::string text;
    const int length = static_cast<int>(random() % 40);
    for (int i = 0; i < length; ++i) text += alphabet[random() % alphabet.size()];
    auto value = json::parse(text);
    json::Writer writer;
    writer.raw(text);
    EXPECT_EQ(value.has_value(), std::move(writer).finish().has_value()) << text;
  }
}
