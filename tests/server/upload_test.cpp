/*
 * Posts runs over HTTP to a test server and checks the status, the answer's text and what reaches
 * the database, and also calls the upload parser, the token comparison and the report id maker
 * directly. Small helpers splice JSON text together, so a case can put a wrong value in one place
 * and keep the rest valid. Two tables of cases drive the parameterised tests: one varies the
 * Authorization header with a good body, the other varies the body. The closing tests cover the
 * accepted path through to the report page, and requests turned away for their headers alone.
 */
#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

#include "secrets.h"
#include "server_fixture.h"
#include "upload_reader.h"

using namespace vexal;
using namespace vexal::server;
using namespace vexal::server::testing;
using namespace std::literals;

namespace {

// Valid as an mtr, tcp or mc result, so a case that replaces one of the three has its fault only
// there.
constexpr std::string_view kFailedCheck = R"({"ok":false,"error":"x"})";

// One node result whose members are given as JSON text.
std::string check(std::string_view node = R"("Alpha")", std::string_view mtr = kFailedCheck,
                  std::string_view tcp = kFailedCheck, std::string_view mc = kFailedCheck) {
  // The arguments go in verbatim, without quoting or escaping. A text must bring its own quotes,
  // and check("7") makes node a number, which is how the wrong-type cases are built.
  return std::string(R"({"node":)") + std::string(node) + R"(,"mtr":)" + std::string(mtr) +
         R"(,"tcp":)" + std::string(tcp) + R"(,"mc":)" + std::string(mc) + "}";
}

// The checks land inside the brackets as they are: an empty argument gives an empty list, and two
// results need a comma between them. The id is quoted here, so cases with a numeric or missing id
// spell out their JSON by hand.
std::string body(std::string_view checks, std::string_view id = kRunID) {
  return std::string(R"({"id":")") + std::string(id) + R"(","checks":[)" + std::string(checks) +
         "]}";
}

// Numbers the nodes from 0 because a repeated name is itself refused; with checks(51) the count is
// then the only fault.
std::string checks(int count) {
  std::string out;
  for (int i = 0; i < count; ++i) {
    // The comma goes before each result but the first, since JSON allows none after the last.
    if (i > 0) out += ",";
    out += check("\"Node " + std::to_string(i) + "\"");
  }
  return out;
}

// The name becomes part of the test's name, so it must be unique in the table and use only
// letters, digits and underscores.
struct tokenCase {
  const char* name;
  std::optional<std::string> authorization;  // nothing: no header at all
  int status;
  // Compared with the whole error text of the answer; empty where the upload is accepted.
  const char* error;
};

// Must stay above the table: both are initialised at run time in order of definition, and the rows
// are built from this string.
const std::string token(kToken);
// A missing header and an empty one get the same answer, while a bare scheme already counts as a
// rejected token. LastByteDiffers swaps the final character for "0", so it tests a wrong token
// only while kToken ends in something else. The last two rows fix what is tolerated: the scheme in
// lower case and a second space before the token.
const tokenCase kTokenCases[] = {
    {"Missing", std::nullopt, 401, "missing upload token"},
    {"EmptyHeader", "", 401, "missing upload token"},
    {"SchemeOnly", "Bearer", 401, "token rejected"},
    {"EmptyToken", "Bearer ", 401, "token rejected"},
    {"WrongSameLength", "Bearer " + std::string(token.size(), 'x'), 401, "token rejected"},
    {"LastByteDiffers", "Bearer " + token.substr(0, token.size() - 1) + "0", 401, "token rejected"},
    {"Prefix", "Bearer " + token.substr(0, token.size() - 1), 401, "token rejected"},
    {"Longer", "Bearer " + token + "0", 401, "token rejected"},
    {"OtherScheme", "Basic " + token, 401, "token rejected"},
    {"NoScheme", token, 401, "token rejected"},
    {"Right", "Bearer " + token, 200, ""},
    {"SchemeInLowerCase", "bearer " + token, 200, ""},
    {"TwoSpaces", "Bearer  " + token, 200, ""},
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// tokenCase; without it a failure would print the raw bytes of the struct.
void PrintTo(const tokenCase& c, std::ostream* os) {
  *os << c.name;
}

class UploadToken : public ::testing::TestWithParam<tokenCase> {};

TEST_P(UploadToken, OnlyTheRightTokenIsAccepted) {
  testServer server;
  httplib::Headers headers;
  // Adds the header only when the case has a value, which keeps Missing (no header) distinct from
  // EmptyHeader (a header with no text).
  if (GetParam().authorization) headers.emplace("Authorization", *GetParam().authorization);
  auto result =
      server.client().Post("/api/results", headers, bodyOf(sampleRun()), "application/json");
  // Stops here when the request itself failed, because the lines below dereference the result.
  ASSERT_TRUE(result);
  EXPECT_EQ(result->status, GetParam().status);
  const auto answer = answerOf(result);
  EXPECT_EQ(answer.Error, GetParam().error);
  // HTTP requires a 401 to carry a challenge naming the scheme to use. A refused upload must also
  // give out no report id.
  if (GetParam().status == 401) {
    EXPECT_EQ(result->get_header_value("WWW-Authenticate"), "Bearer");
    EXPECT_EQ(answer.ReportID, "");
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, UploadToken, ::testing::ValuesIn(kTokenCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The parameterised suite is registered as Cases/UploadToken, so this plain suite can share the
// name without a clash of fixtures.
TEST(UploadToken, ComparisonLooksAtEveryByte) {
  EXPECT_TRUE(constantTimeEquals("secret", "secret"));
  EXPECT_FALSE(constantTimeEquals("secreT", "secret"));
  EXPECT_FALSE(constantTimeEquals("Secret", "secret"));
  // The sv suffix keeps the trailing NUL, making seven bytes against six. A plain literal would be
  // measured up to the NUL and compare equal.
  EXPECT_FALSE(constantTimeEquals("secret\0"sv, "secret"));
  EXPECT_FALSE(constantTimeEquals("", "secret"));
  EXPECT_FALSE(constantTimeEquals("secret", ""));
  // The text after the scheme and the expected token are both empty here, and still must not
  // match.
  EXPECT_FALSE(bearerTokenMatches("Bearer ", ""));
}

// Each reason is the exact text after the prefix, so rewording a message in the parser means
// changing its rows here.
struct malformedCase {
  const char* name;
  std::string body;
  const char* reason;  // what the answer says after "invalid upload: "
};

// Positions in the reasons count from 0, so NodeTwice blames checks[1], the second of the pair.
// LaterDuplicateIDIsBad starts with a good id, but "ID" is the same member in another case and its
// later value "x" wins. LatencyBeyondDouble uses 1e400, above the largest double of about 1.8e308,
// and is reported as not a number rather than as out of range, unlike -1.
const malformedCase kMalformedCases[] = {
    {"EmptyBody", "", "the body is not one JSON value"},
    {"NotJSON", "upload", "the body is not one JSON value"},
    {"TwoValues", body(check()) + "{}", "the body is not one JSON value"},
    {"TextAfterValue", body(check()) + " x", "the body is not one JSON value"},
    {"Null", "null", "the body must be a JSON object"},
    {"Array", "[" + body(check()) + "]", "the body must be a JSON object"},
    {"IDNotText", R"({"id":5,"checks":[)" + check() + "]}", "id must be a text"},
    {"IDMissing", R"({"checks":[)" + check() + "]}", "id must be a lower-case version-4 UUID"},
    {"IDUpperCase", body(check(), "5B0E7C42-9D1A-4F3E-8A27-61C4D09E3B55"),
     "id must be a lower-case version-4 UUID"},
    {"IDVersion1", body(check(), "5b0e7c42-9d1a-1f3e-8a27-61c4d09e3b55"),
     "id must be a lower-case version-4 UUID"},
    {"IDVariantC", body(check(), "5b0e7c42-9d1a-4f3e-ca27-61c4d09e3b55"),
     "id must be a lower-case version-4 UUID"},
    {"IDShort", body(check(), "5b0e7c42-9d1a-4f3e-8a27-61c4d09e3b5"),
     "id must be a lower-case version-4 UUID"},
    {"IDWithoutHyphens", body(check(), "5b0e7c429d1a4f3e8a2761c4d09e3b55"),
     "id must be a lower-case version-4 UUID"},
    {"LaterDuplicateIDIsBad",
     R"({"id":")" + std::string(kRunID) + R"(","checks":[)" + check() + R"(],"ID":"x"})",
     "id must be a lower-case version-4 UUID"},
    {"ChecksMissing", R"({"id":")" + std::string(kRunID) + R"("})",
     "checks must be a list of 1 to 50 node results"},
    {"ChecksNull", R"({"id":")" + std::string(kRunID) + R"(","checks":null})",
     "checks must be a list of 1 to 50 node results"},
    {"ChecksObject", R"({"id":")" + std::string(kRunID) + R"(","checks":{}})",
     "checks must be a list of 1 to 50 node results"},
    {"ChecksEmpty", body(""), "checks must be a list of 1 to 50 node results"},
    {"FiftyOneChecks", body(checks(51)), "checks must be a list of 1 to 50 node results"},
    {"CheckNull", body("null"), "checks[0] must be an object"},
    {"CheckText", body(R"("Alpha")"), "checks[0] must be an object"},
    {"NodeMissing", body(R"({"mtr":{},"tcp":{},"mc":{}})"),
     "checks[0].node must be a name of 1 to 64 bytes"},
    {"NodeEmpty", body(check(R"("")")), "checks[0].node must be a name of 1 to 64 bytes"},
    {"NodeSpacesOnly", body(check(R"(" \t ")")), "checks[0].node must be a name of 1 to 64 bytes"},
    {"NodeTooLong", body(check("\"" + std::string(65, 'n') + "\"")),
     "checks[0].node must be a name of 1 to 64 bytes"},
    {"NodeNumber", body(check("7")), "checks[0].node must be a text"},
    {"NodeTwice", body(check() + "," + check()),
     "checks[1].node names a node that an earlier result already names"},
    {"AddressNotIP", body(R"({"node":"A","address":"mc.example.net","mtr":{},"tcp":{},"mc":{}})"),
     "checks[0].address must be an IP address"},
    {"MTRMissing", body(R"({"node":"A","tcp":{},"mc":{}})"), "checks[0].mtr must be an object"},
    {"MTRNull", body(check(R"("A")", "null")), "checks[0].mtr must be an object"},
    {"TCPArray", body(check(R"("A")", kFailedCheck, "[]")), "checks[0].tcp must be an object"},
    {"MCText", body(check(R"("A")", kFailedCheck, kFailedCheck, R"("ok")")),
     "checks[0].mc must be an object"},
    {"OKText", body(check(R"("A")", kFailedCheck, R"({"ok":"true"})")),
     "checks[0].tcp.ok must be true or false"},
    {"LatencyText", body(check(R"("A")", kFailedCheck, R"({"ok":true,"latencyMs":"1"})")),
     "checks[0].tcp.latencyMs must be a number"},
    {"LatencyNegative", body(check(R"("A")", kFailedCheck, R"({"ok":true,"latencyMs":-1})")),
     "checks[0].tcp.latencyMs is out of range"},
    {"LatencyBeyondDouble", body(check(R"("A")", kFailedCheck, R"({"ok":true,"latencyMs":1e400})")),
     "checks[0].tcp.latencyMs must be a number"},
    {"LossAbove100", body(check(R"("A")", R"({"ok":false,"lossPercent":100.5})")),
     "checks[0].mtr.lossPercent is out of range"},
    {"HopsFraction", body(check(R"("A")", R"({"ok":false,"hops":1.5})")),
     "checks[0].mtr.hops must be a whole number"},
    {"HopsNegative", body(check(R"("A")", R"({"ok":false,"hops":-1})")),
     "checks[0].mtr.hops is out of range"},
    {"ReportText", body(check(R"("A")", R"({"ok":false,"report":"{}"})")),
     "checks[0].mtr.report must be an object"},
    {"ReportArray", body(check(R"("A")", R"({"ok":false,"report":[]})")),
     "checks[0].mtr.report must be an object"},
    {"ErrorNumber", body(check(R"("A")", R"({"ok":false,"error":5})")),
     "checks[0].mtr.error must be a text"},
    {"VersionNumber",
     body(check(R"("A")", kFailedCheck, kFailedCheck,
                R"({"ok":true,"latencyMs":1,"version":1.21})")),
     "checks[0].mc.version must be a text"},
};

void PrintTo(const malformedCase& c, std::ostream* os) {
  *os << c.name;
}

class MalformedUpload : public ::testing::TestWithParam<malformedCase> {};

TEST_P(MalformedUpload, IsRefusedWithAReason) {
  // Declared before the server, so the server is destroyed first and the directory object outlives
  // it.
  scratchDirectory directory;
  const auto database = directory.path() / "runs.db";
  testServer server(testConfig(database));
  auto result = server.upload(GetParam().body);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->status, 400);
  const auto answer = answerOf(result);
  EXPECT_EQ(answer.Error, "invalid upload: " + std::string(GetParam().reason));
  // Read from the database rather than from the answer, to show that the refusal left no run
  // behind.
  EXPECT_EQ(storedRunCount(database), 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, MalformedUpload, ::testing::ValuesIn(kMalformedCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(UploadReader, ErrorsSayWhereTheFaultIs) {
  EXPECT_EQ(readUpload(body(check(R"("A")", kFailedCheck, R"({"latencyMs":"1"})"))).error().text(),
            "invalid upload: checks[0].tcp.latencyMs must be a number");
  // The first result is valid and the second has empty objects for mtr and tcp, so the reason must
  // point past both to checks[1].mc.
  EXPECT_EQ(
      readUpload(body(check(R"("A")") + "," + check(R"("B")", "{}", "{}", "[]"))).error().text(),
      "invalid upload: checks[1].mc must be an object");
}

TEST(UploadReader, ReadsLikeTheAgentWrites) {
  const auto run = readUpload(bodyOf(sampleRun()));
  ASSERT_TRUE(run) << run.error().text();
  // Compares the two written forms, which covers whatever bodyOf writes without comparing the runs
  // member by member.
  EXPECT_EQ(bodyOf(*run), bodyOf(sampleRun()));
}

// The bad first id does no harm because the later "ID" replaces it, so the format can be judged
// only once the whole object is read. In the same way tcp.ok goes from false to true.
TEST(UploadReader, NamesIgnoreCaseLaterDuplicatesWinAndUnknownMembersAreSkipped) {
  const auto run =
      readUpload(R"({"id":"not a run id","ID":")" + std::string(kRunID) +
                 R"(","extra":{"nested":[1,2]},"Checks":[{"NODE":"A","Address":"2001:db8::1",)"
                 R"("MTR":{"OK":true,"Hops":null,"Report":{"report":{"hubs":[]}},"why":1},)"
                 R"("tcp":{"ok":false,"ok":true,"LATENCYMS":0},"mc":{"ok":false,"error":null}}]})");
  ASSERT_TRUE(run) << run.error().text();
  EXPECT_EQ(run->ID, kRunID);
  ASSERT_EQ(run->Checks.size(), 1u);
  const auto& node = run->Checks[0];
  EXPECT_EQ(node.Node, "A");
  EXPECT_EQ(node.Address, "2001:db8::1");
  EXPECT_TRUE(node.MTR.OK);
  // A null counts as no value, not as a wrong type; the null error further down likewise reads as
  // empty text.
  EXPECT_FALSE(node.MTR.Hops);
  // The report is kept as JSON text with its own inner "report" member, not unwrapped.
  EXPECT_EQ(node.MTR.Report, R"({"report":{"hubs":[]}})");
  EXPECT_TRUE(node.TCP.OK);
  EXPECT_EQ(node.TCP.LatencyMS, 0.0);
  EXPECT_EQ(node.MC.Error, "");
}

// The limit itself passes; FiftyOneChecks in the table above covers one more.
TEST(UploadReader, FiftyChecksAreAccepted) {
  const auto run = readUpload(body(checks(kMaxChecksPerUpload)));
  ASSERT_TRUE(run) << run.error().text();
  EXPECT_EQ(run->Checks.size(), kMaxChecksPerUpload);
}

TEST(Upload, AcceptedRunGetsAReportLinkTheAgentTakes) {
  testServer server;
  auto result = server.upload(bodyOf(sampleRun()));
  ASSERT_TRUE(result);
  EXPECT_EQ(result->status, 200);
  const auto answer = answerOf(result);
  EXPECT_EQ(answer.ID, kRunID);
  EXPECT_EQ(answer.Error, "");

  const auto origin = acceptOrigin("http://127.0.0.1:" + std::to_string(server.port()), "");
  ASSERT_TRUE(origin) << origin.error().text();
  // Passes the server's real answer to the function that judges upload answers, so a mismatch
  // between the two sides shows up here.
  const auto link = judgeUploadAnswer(*origin, result->status, answer, kRunID);
  ASSERT_TRUE(link) << link.error().text();
  const std::string prefix = "http://127.0.0.1:" + std::to_string(server.port());
  ASSERT_TRUE(link->starts_with(prefix + "/report/")) << *link;
  auto page = server.client().Get(link->substr(prefix.size()));
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
}

TEST(Upload, ReportIDsAreFreshForEveryRun) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    auto id = newReportID();
    ASSERT_TRUE(id);
    EXPECT_TRUE(isReportID(*id)) << *id;
    seen.insert(*id);
  }
  // The set drops duplicates, so its size is 200 only if no id came up twice.
  EXPECT_EQ(seen.size(), 200u);
}

// The server answers these before reading the body, so a client still sending it may see
// its connection reset instead of the answer; either way nothing is stored.
namespace {

void expectRefusedUnread(const httplib::Result& result, int status) {
  // No result means the connection broke, which is allowed here; callers must therefore check the
  // stored count themselves.
  if (!result) return;
  EXPECT_EQ(result->status, status);
  EXPECT_NE(answerOf(result).Error, "");
}

}  // namespace

TEST(Upload, BodyWithoutLengthOrInAnotherFormIsRefusedUnread) {
  scratchDirectory directory;
  const auto database = directory.path() / "runs.db";
  testServer server(testConfig(database));
  httplib::Headers headers{{"Authorization", "Bearer " + std::string(kToken)}};
  const std::string run = bodyOf(sampleRun());

  // A content provider given without a length makes httplib send the body in chunks with no
  // Content-Length, hence 411.
  auto chunked = server.client().Post(
      "/api/results", headers,
      [&](std::size_t, httplib::DataSink& sink) {
        sink.write(run.data(), run.size());
        // Ends the chunked body; returning false instead would cancel the request.
        sink.done();
        return true;
      },
      "application/json");
  expectRefusedUnread(chunked, 411);
  expectRefusedUnread(server.client().Post("/api/results", headers, run, "text/plain"), 415);
  // A copy, so that the accepted request at the end goes out without Content-Encoding. The body
  // stays uncompressed, as the header alone is enough for the refusal.
  auto gzip = headers;
  gzip.emplace("Content-Encoding", "gzip");
  expectRefusedUnread(server.client().Post("/api/results", gzip, run, "application/json"), 415);
  EXPECT_EQ(storedRunCount(database), 0);

  // The media type is matched without regard to case or to the charset parameter.
  auto withCharset =
      server.client().Post("/api/results", headers, run, "Application/JSON; charset=utf-8");
  ASSERT_TRUE(withCharset);
  EXPECT_EQ(withCharset->status, 200);
  // Going from 0 to 1 also proves that the count reads the database this server writes to, which
  // gives the earlier 0 its meaning.
  EXPECT_EQ(storedRunCount(database), 1);
}

}  // namespace
