/*
 * Converts WinMTR's text table into the JSON hop report and compares the whole document, or the
 * exact error text. Small helpers put the input together from a marker line, a header and hop
 * lines, so that a case can vary one part and keep the others valid. Separate tests then cover a
 * full example with both kinds of line ending, the highest hop count, the cause kept inside an
 * error and bytes that are not UTF-8.
 */
#include "route/winmtr_report.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using vexal::Address;
using vexal::parseAddress;
using vexal::parseWinMTR;

// The two spaces before the bracket are part of the match: MarkerWithOneSpace is refused, as is
// another letter case.
const std::string kMarker = "My traceroute  [WinMTR 2.0]";
// The names and their order matter, not the widths between them; the worked example spaces the
// same header differently. An extra name at the end makes it no header at all.
const std::string kHeader = "  Host   Loss%   Snt   Last   Avg  Best  Wrst StDev";
// Ten fields: the hop number with its dot, the ASN, the address and seven statistics. The address
// and the statistics are the last eight, and whatever stands between them and the number is the
// ASN. So `AS64496 (TEST) <&>` becomes one ASN, while a line without an ASN has nine fields and is
// refused.
const std::string kHop1 = " 1. AS64496 192.0.2.1 0.0% 8 0.6 0.7 0.5 1.0 0.2";
// What kHop1 converts to. The comparison is by text, so the order of the keys counts, capitals
// before small letters, and so does the shortest number form: 0.0% becomes 0 and 1.0 becomes 1.
const std::string kHop1JSON =
    R"({"ASN":"AS64496","Avg":0.7,"Best":0.5,"Last":0.6,"Loss%":0,"Snt":8,"StDev":0.2,"Wrst":1,"count":1,"host":"192.0.2.1"})";

// A run's output: the marker, a title, the header, then `table`.
std::string report(const std::string& table) {
  // The marker is indented here and starts its line in cases such as
  // HopLinesAboveTheHeaderAreSkipped, so both positions are covered.
  return "                 " + kMarker + "\n 192.0.2.1 (192.0.2.1)   Mon May  6 10:00:00 2024\n" +
         kHeader + "\n" + table;
}

// The document for the target 192.0.2.1 with the hop entries `hubs` (a JSON array).
std::string document(const std::string& hubs) {
  // `dst` has to stay equal to the target that the parameterised test passes to parseWinMTR.
  return R"({"report":{"hubs":)" + hubs + R"(,"mtr":{"dst":"192.0.2.1","tool":"WinMTR 2.0"}}})";
}

// One hop line for hop 1 with the statistics `columns`.
std::string hopWith(const std::string& columns) {
  // Values stand in the header's order, Loss% to StDev. In NumberForms, `100.0% 8% +5 .5 1e-400
  // 1e-7 1e21` gives Avg 0.5 from the fourth and Best 0 from the fifth, which is too small for a
  // double. The opposite case, 1e999, is refused. No line break is added, so these cases also end
  // in an unterminated line.
  return "1. AS64496 192.0.2.1 " + columns;
}

// Numbers run from 1 without a gap and the rest of the line repeats, so only the sequence rule is
// exercised: 64 hops convert and 65 are refused. The same address on several hops is allowed.
std::string numberedHops(int count) {
  std::string lines;
  for (int i = 1; i <= count; ++i) {
    lines += std::to_string(i) + ". AS64496 192.0.2.1 0.0% 8 0.6 0.7 0.5 1.0 0.2\n";
  }
  return lines;
}

struct conversionCase {
  const char* name;
  std::string output;
  std::string expected;  // the document, or the error text
  bool fails;
};

// Names the case where a test lists its parameter.
void PrintTo(const conversionCase& c, std::ostream* out) {
  *out << c.name;
}

// This helper and refuses() set `fails` to agree with what `expected` holds, so that a case cannot
// mix up a document and an error text.
conversionCase converts(const char* name, std::string output, std::string json) {
  return {name, std::move(output), std::move(json), false};
}
conversionCase refuses(const char* name, std::string output, std::string error) {
  return {name, std::move(output), std::move(error), true};
}

class WinMTRConversion : public testing::TestWithParam<conversionCase> {};

TEST_P(WinMTRConversion, GivesTheDocumentOrTheError) {
  const auto& c = GetParam();
  // The target only supplies `dst`. Hops need not contain it, as HeaderWithoutHops shows.
  auto converted = parseWinMTR(c.output, *parseAddress("192.0.2.1"));
  if (c.fails) {
    ASSERT_FALSE(converted) << *converted;
    EXPECT_EQ(converted.error().text(), c.expected);
  } else {
    ASSERT_TRUE(converted) << converted.error().text();
    EXPECT_EQ(*converted, c.expected);
  }
}

// Has to stay below kMarker, kHeader and kHop1. Objects at namespace scope are initialised in the
// order of their definitions, and report() reads the first two while this one is being built.
const std::string kStandardRun = report(kHop1 + "\n");

// The cases pin which check comes first. The last marker selects the report, so broken hops in an
// earlier one do no harm. Then the header must be found, and hop lines above it are skipped. After
// that each hop is checked for its number, its columns, its address and its values from left to
// right: `2. AS1 bad-host` as the first hop is a sequence error, and a line with Last -1 and StDev
// NaN reports Last. A line that does not begin with an integer and one dot is no hop and is
// skipped, as is a number beyond 64 bits.
INSTANTIATE_TEST_SUITE_P(
    Cases, WinMTRConversion,
    testing::Values(
        converts("OneHop", kStandardRun, document("[" + kHop1JSON + "]")),
        converts("HeaderWithoutHops", report("\n"), document("[]")),
        refuses("NoMarker", kHeader + "\n" + kHop1, "WinMTR did not return a hop report."),
        refuses("MarkerInOtherLetterCase", "my traceroute  [WinMTR 2.0]\n" + kHeader + "\n" + kHop1,
                "WinMTR did not return a hop report."),
        refuses("MarkerWithOneSpace", "My traceroute [WinMTR 2.0]\n" + kHeader + "\n" + kHop1,
                "WinMTR did not return a hop report."),
        converts("OnlyTheLastReportCounts",
                 report("1. broken\n3. AS1 x 1% 1 1 1 1 1 1\n") + kStandardRun,
                 document("[" + kHop1JSON + "]")),
        refuses("HopsWithoutHeader", kMarker + "\n" + kHop1 + "\n",
                "WinMTR did not return its statistics table."),
        refuses("HeaderWithAnExtraField", kMarker + "\n" + kHeader + " Jttr\n" + kHop1,
                "WinMTR did not return its statistics table."),
        refuses("HeaderInOtherLetterCase",
                kMarker + "\nhost Loss% Snt Last Avg Best Wrst StDev\n" + kHop1,
                "WinMTR did not return its statistics table."),
        converts("HopLinesAboveTheHeaderAreSkipped",
                 kMarker + "\n1. anything at all\n" + kHeader + "\n" + kHop1,
                 document("[" + kHop1JSON + "]")),
        refuses("HopNumberGap", report(numberedHops(2) + "4. AS1 192.0.2.1 0% 8 1 1 1 1 0\n"),
                "WinMTR returned an invalid hop sequence."),
        refuses("HopNumberRepeated", report(kHop1 + "\n" + kHop1 + "\n"),
                "WinMTR returned an invalid hop sequence."),
        refuses("HopNumberZero", report("0. AS1 192.0.2.1 0% 8 1 1 1 1 0\n"),
                "WinMTR returned an invalid hop sequence."),
        refuses("HopNumberNegative", report("-1. AS1 192.0.2.1 0% 8 1 1 1 1 0\n"),
                "WinMTR returned an invalid hop sequence."),
        refuses("SixtyFiveHops", report(numberedHops(65)),
                "WinMTR returned an invalid hop sequence."),
        refuses("SequenceCheckedBeforeColumns", report("2. AS1 bad-host 0% 8 1 1 1 1 0\n"),
                "WinMTR returned an invalid hop sequence."),
        converts("SignAndLeadingZerosInHopNumber",
                 report("+01. AS64496 192.0.2.1 0.0% 8 0.6 0.7 0.5 1.0 0.2\n"),
                 document("[" + kHop1JSON + "]")),
        converts("NonHopLinesAreSkipped",
                 report("1 AS1 192.0.2.1 0% 8 1 1 1 1 0\n3.. x\nx. y\n"
                        "99999999999999999999. beyond a 64-bit integer\n" +
                        kHeader + "\n" + kHop1 + "\n\n   \nText after the table.\n"),
                 document("[" + kHop1JSON + "]")),
        converts("NoReplyHop", report(kHop1 + "\n  2.   (waiting    for reply)\n"),
                 document("[" + kHop1JSON + R"(,{"count":2,"host":"???"}])")),
        refuses("NoReplyInOtherLetterCase", report(kHop1 + "\n2. (Waiting for reply)\n"),
                "WinMTR hop 2: unexpected statistics columns"),
        refuses("NineFields", report("1. 192.0.2.1 0.0% 8 0.6 0.7 0.5 1.0 0.2\n"),
                "WinMTR hop 1: unexpected statistics columns"),
        refuses("LossWithoutPercentSign", report(hopWith("0.0 8 0.6 0.7 0.5 1.0 0.2")),
                "WinMTR hop 1: unexpected statistics columns"),
        converts(
            "AsnOfSeveralFields",
            report("1. AS64496 (TEST) <&> 192.0.2.1 0.0% 8 0.6 0.7 0.5 1.0 0.2"),
            document(
                R"([{"ASN":"AS64496 (TEST) \u003c\u0026\u003e","Avg":0.7,"Best":0.5,"Last":0.6,"Loss%":0,"Snt":8,"StDev":0.2,"Wrst":1,"count":1,"host":"192.0.2.1"}])")),
        converts("FieldsSplitAtUnicodeSpace",
                 report("1.\u3000AS64496\u00a0192.0.2.1\t0.0%\v8 0.6 0.7 0.5 1.0 0.2\f"),
                 document("[" + kHop1JSON + "]")),
        converts(
            "MappedAndZonedAddresses",
            report("1. AS1 ::ffff:192.0.2.1 0% 1 1 1 1 1 0\n2. AS2 fe80::1%3 0% 1 1 1 1 1 0\n"
                   "3. AS3 2001:DB8:0::1 0% 1 1 1 1 1 0\n"),
            document(
                R"([{"ASN":"AS1","Avg":1,"Best":1,"Last":1,"Loss%":0,"Snt":1,"StDev":0,"Wrst":1,"count":1,"host":"192.0.2.1"},)"
                R"({"ASN":"AS2","Avg":1,"Best":1,"Last":1,"Loss%":0,"Snt":1,"StDev":0,"Wrst":1,"count":2,"host":"fe80::1"},)"
                R"({"ASN":"AS3","Avg":1,"Best":1,"Last":1,"Loss%":0,"Snt":1,"StDev":0,"Wrst":1,"count":3,"host":"2001:db8::1"}])")),
        refuses("HostName", report("1. AS1 router.example 0% 8 1 1 1 1 0"),
                "WinMTR hop 1: invalid numeric hop address"),
        refuses("LeadingZeroInAddress", report("1. AS1 192.0.2.01 0% 8 1 1 1 1 0"),
                "WinMTR hop 1: invalid numeric hop address"),
        refuses("BracketedAddress", report("1. AS1 [2001:db8::1] 0% 8 1 1 1 1 0"),
                "WinMTR hop 1: invalid numeric hop address"),
        converts(
            "NumberForms", report(hopWith("100.0% 8% +5 .5 1e-400 1e-7 1e21")),
            document(
                R"([{"ASN":"AS64496","Avg":0.5,"Best":0,"Last":5,"Loss%":100,"Snt":8,"StDev":1e+21,"Wrst":1e-7,"count":1,"host":"192.0.2.1"}])")),
        refuses("LossAboveHundred", report(hopWith("100.5% 8 1 1 1 1 0")),
                "WinMTR hop 1: invalid Loss% value"),
        refuses("NegativeLoss", report(hopWith("-1% 8 1 1 1 1 0")),
                "WinMTR hop 1: invalid Loss% value"),
        refuses("LossOfTwoPercentSigns", report(hopWith("5%% 8 1 1 1 1 0")),
                "WinMTR hop 1: invalid Loss% value"),
        refuses("SentAsWord", report(hopWith("0% eight 1 1 1 1 0")),
                "WinMTR hop 1: invalid Snt value"),
        refuses("LastOutOfRange", report(hopWith("0% 8 1e999 1 1 1 0")),
                "WinMTR hop 1: invalid Last value"),
        refuses("AverageInfinite", report(hopWith("0% 8 1 Inf 1 1 0")),
                "WinMTR hop 1: invalid Avg value"),
        refuses("BestNegative", report(hopWith("0% 8 1 1 -0.2 1 0")),
                "WinMTR hop 1: invalid Best value"),
        refuses("WorstHexadecimal", report(hopWith("0% 8 1 1 1 0x1p3 0")),
                "WinMTR hop 1: invalid Wrst value"),
        refuses("StandardDeviationNaN", report(hopWith("0% 8 1 1 1 1 NaN")),
                "WinMTR hop 1: invalid StDev value"),
        refuses("ExponentWithoutDigits", report(hopWith("0% 8 1 1 1 1 1e")),
                "WinMTR hop 1: invalid StDev value"),
        refuses("FirstBadColumnWins", report(hopWith("0% 8 -1 1 1 1 NaN")),
                "WinMTR hop 1: invalid Last value")),
    [](const testing::TestParamInfo<conversionCase>& info) { return info.param.name; });

// Converts the worked example of the route check's documentation byte for byte.
TEST(WinMTRReport, WorkedExample) {
  const std::string output =
      "WinMTR 2.0 command line\n"
      "                      My traceroute  [WinMTR 2.0]\n"
      "  198.51.100.9 (198.51.100.9)                      Mon May  6 10:00:00 2024\n"
      "                                         Packets               Pings\n"
      "  Host                                  Loss%   Snt   Last   Avg  Best  Wrst StDev\n"
      "  1. AS64496 192.0.2.1                   0.0%     8    0.6   0.7   0.5   1.0   0.2\n"
      "  2. (waiting for reply)\n"
      "  3. AS64500 198.51.100.9               12.5%     8   14.2  13.9  12.8  15.1   0.8\n";
  auto converted = parseWinMTR(output, *parseAddress("198.51.100.9"));
  ASSERT_TRUE(converted) << converted.error().text();
  EXPECT_EQ(
      *converted,
      R"({"report":{"hubs":[{"ASN":"AS64496","Avg":0.7,"Best":0.5,"Last":0.6,"Loss%":0,"Snt":8,"StDev":0.2,"Wrst":1,"count":1,"host":"192.0.2.1"},{"count":2,"host":"???"},{"ASN":"AS64500","Avg":13.9,"Best":12.8,"Last":14.2,"Loss%":12.5,"Snt":8,"StDev":0.8,"Wrst":15.1,"count":3,"host":"198.51.100.9"}],"mtr":{"dst":"198.51.100.9","tool":"WinMTR 2.0"}}})");

  std::string crlf;
  // Puts a carriage return before each line break. It must not stick to the last field of a line,
  // or neither the header nor the StDev values would be recognised.
  for (char c : output) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  auto fromCRLF = parseWinMTR(crlf, *parseAddress("198.51.100.9"));
  ASSERT_TRUE(fromCRLF) << fromCRLF.error().text();
  EXPECT_EQ(*fromCRLF, *converted);
}

TEST(WinMTRReport, SixtyFourHopsAndTheTargetText) {
  auto converted = parseWinMTR(report(numberedHops(64)), *parseAddress("2001:DB8::9"));
  ASSERT_TRUE(converted) << converted.error().text();
  EXPECT_NE(converted->find(R"("count":64,)"), std::string::npos);
  EXPECT_TRUE(converted->ends_with(R"(],"mtr":{"dst":"2001:db8::9","tool":"WinMTR 2.0"}}})"));
}

TEST(WinMTRReport, HopErrorStaysAttachedAsCause) {
  auto converted = parseWinMTR(report(hopWith("0% 8 1 1 1 1 NaN")), *parseAddress("192.0.2.1"));
  ASSERT_FALSE(converted);
  // The full text reads "WinMTR hop 1: invalid StDev value". The cause holds the part without the
  // hop prefix, and the test stops here if there is none, because the next line dereferences it.
  ASSERT_NE(converted.error().cause(), nullptr);
  EXPECT_EQ(converted.error().cause()->text(), "invalid StDev value");
}

TEST(WinMTRReport, InvalidBytesBecomeReplacementCharacters) {
  auto converted =
      parseWinMTR(report("1. AS\xff 192.0.2.1 0% 1 1 1 1 1 0"), *parseAddress("192.0.2.1"));
  ASSERT_TRUE(converted) << converted.error().text();
  EXPECT_NE(converted->find("\"ASN\":\"AS\xef\xbf\xbd\""), std::string::npos) << *converted;
}

}  // namespace
