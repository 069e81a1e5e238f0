/*
 * Checks how the client judges what the server sends: the list of nodes to test and the answer to
 * an upload. No server runs; the tests hand bodies, status codes and parsed answers straight to
 * isValidHost, validateNodeList and judgeUploadAnswer. The expected error texts are compared in
 * full.
 */
#include <gtest/gtest.h>

#include "client/client.h"

using namespace vexal;

namespace {

// Goes through the JSON writer so that names with special characters are escaped properly. The
// host is sent under the key ip even when it is a DNS name.
std::string nodeList(const std::vector<std::pair<std::string, std::string>>& nodes) {
  json::Writer writer;
  writer.beginArray();
  for (const auto& [name, host] : nodes) {
    writer.beginObject().key("name").string(name).key("ip").string(host).endObject();
  }
  writer.endArray();
  return *std::move(writer).finish();
}

}  // namespace

TEST(NodeList, HostRule) {
  const char* accepted[] = {
      "203.0.113.10",   "2001:db8::25", "::ffff:192.0.2.1", "mc.example.net", "mc.example.net.",
      "MC.Example.NET", "1.2.3.256",    "01.2.3.4",         "localhost",      "a",
      "0-0.x1"};
  for (const char* host : accepted) EXPECT_TRUE(isValidHost(host)) << host;

  const std::string label63(63, 'a');
  // Three labels of 63 bytes with their dots make 192 bytes, so 61 more reach 253 and 62 more
  // reach 254. The last label stays under 63 either way, so only the total length decides.
  const std::string threeLabels = label63 + "." + label63 + "." + label63 + ".";
  const std::string longest = threeLabels + std::string(61, 'd');  // 253 bytes
  const std::string tooLong = threeLabels + std::string(62, 'd');  // 254 bytes
  EXPECT_TRUE(isValidHost(label63 + ".net"));
  EXPECT_TRUE(isValidHost(longest));

  const std::string refused[] = {"",
                                 "[2001:db8::25]",
                                 "fe80::1%eth0",
                                 "mc_1.example.net",
                                 "-mc.example.net",
                                 "mc-.example.net",
                                 "mc..example.net",
                                 " mc.example.net",
                                 "mc.example.net\n",
                                 ".",
                                 "mc.example.net..",
                                 label63 + "a.net",
                                 tooLong,
                                 "h\u00e9.example",
                                 "a b"};
  for (const auto& host : refused) EXPECT_FALSE(isValidHost(host)) << host;
}

TEST(NodeList, ValidationRules) {
  struct Case {
    std::string body;
    // Points into the two strings below, which therefore have to outlive the table.
    const char* error;  // null: accepted
  };
  std::vector<std::pair<std::string, std::string>> fifty, fiftyOne;
  // The first 50 nodes go to one list and the last to the other, which then gets the 50 put in
  // front. The shared address shows that only names must be unique.
  for (int i = 0; i < 51; ++i) {
    (i < 50 ? fifty : fiftyOne).emplace_back("Node " + std::to_string(i), "127.0.0.2");
  }
  fiftyOne.insert(fiftyOne.begin(), fifty.begin(), fifty.end());
  const std::string invalidList = "invalid or empty node list";
  const std::string invalidNode = "the server returned an invalid node";
  // A wrong shape or count rejects the list, while a bad entry gives the node error. A name of the
  // wrong type belongs to the first kind, a null entry to the second. Names may have 64 characters
  // but not 65, and may not be blank, the ideographic space U+3000 included. Duplicates are
  // compared exactly, so Alpha, alpha and a padded Alpha can stand together.
  const Case cases[] = {
      {nodeList({{"Alpha", "127.0.0.2"}}), nullptr},
      {nodeList(fifty), nullptr},
      {nodeList(fiftyOne), invalidList.c_str()},
      {"[]", invalidList.c_str()},
      {"null", invalidList.c_str()},
      {"{\"nodes\":[]}", invalidList.c_str()},
      {"[{\"name\":5,\"ip\":\"192.0.2.7\"}]", invalidList.c_str()},
      {"[null]", invalidNode.c_str()},
      {nodeList({{std::string(64, 'n'), "h"}}), nullptr},
      {nodeList({{std::string(65, 'n'), "h"}}), invalidNode.c_str()},
      {nodeList({{"   ", "h"}}), invalidNode.c_str()},
      {nodeList({{"\u3000", "h"}}), invalidNode.c_str()},
      {nodeList({{"Alpha", "h"}, {"alpha", "h"}, {" Alpha ", "h"}}), nullptr},
      {nodeList({{"Alpha", "h"}, {"Beta", "h"}, {"Alpha", "h"}}), invalidNode.c_str()},
      {nodeList({{"Alpha", "h"}, {"Beta", "mc_1.example.net"}}), invalidNode.c_str()},
  };
  for (const auto& c : cases) {
    auto nodes = validateNodeList(c.body);
    if (!c.error) {
      EXPECT_TRUE(nodes) << c.body << ": " << nodes.error().text();
    } else {
      ASSERT_FALSE(nodes) << c.body;
      EXPECT_EQ(nodes.error().text(), c.error) << c.body;
    }
  }
  // Name and host are kept as sent, neither trimmed nor put in lower case.
  auto spaced = validateNodeList(nodeList({{" Alpha ", "MC.Example.NET"}}));
  ASSERT_TRUE(spaced);
  EXPECT_EQ((*spaced)[0].Name, " Alpha ");
  EXPECT_EQ((*spaced)[0].Host, "MC.Example.NET");
}

TEST(NodeList, BodySizeLimitAtItsEdge) {
  const std::string list = nodeList({{"Alpha", "127.0.0.2"}});
  // Trailing spaces are valid JSON, so the padding changes nothing but the size. The limit itself
  // is still accepted; one byte more is not.
  const std::string exact = list + std::string(kNodeListLimit - list.size(), ' ');
  EXPECT_TRUE(validateNodeList(exact));
  EXPECT_EQ(validateNodeList(exact + " ").error().text(), "invalid or empty node list");
}

TEST(Upload, AnswerRules) {
  const serverOrigin server{"https", "monitor.example:8443", "/"};
  const std::string run = "5b0e7c42-9d1a-4f3e-8a27-61c4d09e3b55";
  const std::string invalidLink = "the monitor server did not return a valid report link";
  struct Case {
    long status;
    std::optional<uploadResponse> answer;
    std::string outcome;  // the link, or the error text
    bool ok;
  };
  // Only status 200 can yield a link, and then the run must match exactly, letter case included,
  // and the report id must be 12 characters from letters, digits, _ and -. Ids of 11 and 13 fail.
  // With another status the server's error text is passed on untouched, spaces included; if it is
  // empty or there is no answer, the status number is reported instead. So 201 fails even with a
  // good id.
  const Case cases[] = {
      {200, uploadResponse{run, "Qm7x_Lp2-Vt9", ""},
       "https://monitor.example:8443/report/Qm7x_Lp2-Vt9", true},
      {200, uploadResponse{run, "Qm7x_Lp2-Vt9", "ignored"},
       "https://monitor.example:8443/report/Qm7x_Lp2-Vt9", true},
      {200, std::nullopt, invalidLink, false},
      {200, uploadResponse{}, invalidLink, false},
      {200, uploadResponse{"5B0E7C42-9D1A-4F3E-8A27-61C4D09E3B55", "Qm7x_Lp2-Vt9", ""}, invalidLink,
       false},
      {200, uploadResponse{run, "Qm7x_Lp2-Vt", ""}, invalidLink, false},
      {200, uploadResponse{run, "Qm7x_Lp2-Vt9a", ""}, invalidLink, false},
      {200, uploadResponse{run, "Qm7x.Lp2-Vt9", ""}, invalidLink, false},
      {200, uploadResponse{run, "Qm7x Lp2-Vt9", ""}, invalidLink, false},
      {200, uploadResponse{run, "Qm7x_Lp2-Vt9\n", ""}, invalidLink, false},
      {401, uploadResponse{"", "", "token rejected"}, "token rejected", false},
      {500, std::nullopt, "upload returned HTTP 500", false},
      {500, uploadResponse{}, "upload returned HTTP 500", false},
      {201, uploadResponse{run, "Qm7x_Lp2-Vt9", ""}, "upload returned HTTP 201", false},
      {302, uploadResponse{"", "", " moved  "}, " moved  ", false},
  };
  for (const auto& c : cases) {
    auto link = judgeUploadAnswer(server, c.status, c.answer, run);
    // Must stop the test on a mismatch, because the next line opens the link or the error
    // according to the expectation.
    ASSERT_EQ(link.has_value(), c.ok) << c.outcome;
    EXPECT_EQ(c.ok ? *link : link.error().text(), c.outcome);
  }
}
