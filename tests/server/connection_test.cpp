// The server under clients that hold connections, drip, flood or hang up, and at a stop.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "client/run_id.h"
#include "raw_connection.h"
#include "server_fixture.h"

using namespace vexal;
using namespace vexal::server;
using namespace vexal::server::testing;
using namespace std::chrono_literals;

namespace {

// Far above every deadline the tests set, so that only a server that never acts fails them.
constexpr auto kPatience = 20s;

// The body comes last, so a caller can cut the request at a known distance from its end.
// Content-Length gives the full body even when only part is sent. Each line in `extraHeaders` must
// bring its own line end, because the blank line follows it directly.
std::string uploadRequest(const std::string& body, std::string_view extraHeaders = "") {
  return "POST /api/results HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " +
         std::string(kToken) +
         "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\n" + std::string(extraHeaders) + "\r\n" + body;
}

// Without a Connection header HTTP/1.1 keeps the connection open, so another request may follow
// this one in the same bytes.
constexpr std::string_view kNodesRequest = "GET /api/nodes HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";

// The header timeout is far below kPatience, so a connection dropped for slowness is seen well
// before a test gives up. Tests that count stored runs pass a file path in place of the default.
serverConfig quickConfig(std::string databasePath = ":memory:") {
  auto config = testConfig(std::move(databasePath));
  config.limits.headerTimeout = 300ms;
  return config;
}

// An empty `head` means that the request target is made too long instead; the test picks the shape
// by that.
struct oversizeCase {
  const char* name;
  std::string head;  // sent after a valid request line, never ending
};

const oversizeCase kOversized[] = {
    {"ManyShortLines",
     [] {
       std::string head;
       // The lines start at 8 bytes ("X-0: 1" and its line end) and grow only with the digits, so
       // it is their sum that passes the limit, not the length of a line.
       for (int i = 0; head.size() <= 2 * kMaxHeaderBytes; ++i)
         head += "X-" + std::to_string(i) + ": 1\r\n";
       return head;
     }()},
    {"OneLongLine", "X-Long: " + std::string(2 * kMaxHeaderBytes, 'a') + "\r\n"},
    {"LongTarget", ""},
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of the
// type; without it a failing case is printed as raw bytes.
void PrintTo(const oversizeCase& c, std::ostream* os) {
  *os << c.name;
}

class OversizedHeader : public ::testing::TestWithParam<oversizeCase> {};

TEST_P(OversizedHeader, IsRefusedWith431AndTheConnectionClosed) {
  testServer server;
  rawConnection connection(server.port());
  ASSERT_TRUE(connection.connected());
  // Twice the limit in the query alone is too much, whatever the rest of the header adds.
  const std::string target = GetParam().head.empty()
                                 ? "/api/nodes?" + std::string(2 * kMaxHeaderBytes, 'q')
                                 : "/api/nodes";
  // No blank line ever ends this header, so the refusal has to come from its size and not from a
  // parsed request. The result of the send is not checked, as a server that refuses early may stop
  // taking bytes.
  connection.send("GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + GetParam().head);
  connection.finishSending();
  bool closed = false;
  const auto answer = connection.readUntilClosed(kPatience, &closed);
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 431 ")) << answer.substr(0, 200);
  EXPECT_NE(answer.find(R"({"error":"request header too large"})"), std::string::npos);
  EXPECT_TRUE(closed);

  // A new request shows that the refusal cost only the one connection.
  auto nodes = server.client().Get("/api/nodes");
  ASSERT_TRUE(nodes);
  EXPECT_EQ(nodes->status, 200);
}

// The case's name becomes the suffix of the test's name, so it must be unique and hold only
// letters and digits.
INSTANTIATE_TEST_SUITE_P(Cases, OversizedHeader, ::testing::ValuesIn(kOversized),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Connections, AnEndlessHeaderIsCutOff) {
  testServer server;
  rawConnection connection(server.port());
  ASSERT_TRUE(connection.connected());
  const std::string lines = [] {
    // Each line is 9 + 189 + 2 = 200 bytes, so the text ends after 328 lines, at 65,600 bytes. It
    // ends on a line end, so copies sent one after another still form whole header fields.
    std::string text;
    while (text.size() < 64 * 1024) text += "X-Flood: " + std::string(189, 'f') + "\r\n";
    return text;
  }();
  connection.send("GET /api/nodes HTTP/1.1\r\n");
  std::size_t sent = 0;
  // The server answers 431 and stops taking bytes long before this much has gone out.
  constexpr std::size_t kGiveUp = 256 * 1024 * 1024;
  while (sent < kGiveUp && connection.send(lines)) sent += lines.size();
  // The loop ends either at kGiveUp or at a failed send, so a smaller count means that the server
  // stopped taking bytes.
  EXPECT_LT(sent, kGiveUp);
}

TEST(Connections, ASlowHeaderLosesItsConnectionAndBlocksNobody) {
  testServer server(quickConfig());
  rawConnection slow(server.port());
  ASSERT_TRUE(slow.connected());
  // A request line, then a header field that never ends, one byte at a time.
  const std::string prefix = "GET /api/nodes HTTP/1.1\r\nX-Slow: ";
  const auto start = std::chrono::steady_clock::now();
  bool dropped = false;
  // Bytes go out about 100 ms apart, well inside the 300 ms timeout. A timer restarted by each
  // byte would never fire, so the connection is dropped only if the limit covers the header as a
  // whole.
  for (std::size_t i = 0; !dropped && std::chrono::steady_clock::now() - start < kPatience; ++i) {
    if (!slow.send(std::string(1, i < prefix.size() ? prefix[i] : 'a'))) {
      dropped = true;
      break;
    }
    // This read is also the pause between two bytes. The drop may show here or as a failed send
    // above, and it must come without any answer.
    EXPECT_EQ(slow.readUntilClosed(100ms, &dropped), "");
  }
  EXPECT_TRUE(dropped);

  auto nodes = server.client().Get("/api/nodes");
  ASSERT_TRUE(nodes);
  EXPECT_EQ(nodes->status, 200);
}

TEST(Connections, IdleConnectionsKeepNobodyWaiting) {
  scratchDirectory directory;
  const auto database = directory.path() / "runs.db";
  testServer server(testConfig(database));
  // Declared after the server, so the connections stay open through every request below and are
  // destroyed before the server is.
  std::vector<std::unique_ptr<rawConnection>> idle;
  for (int i = 0; i < 300; ++i) {
    idle.push_back(std::make_unique<rawConnection>(server.port()));
    ASSERT_TRUE(idle.back()->connected());
  }
  for (int i = 0; i < 5; ++i) {
    auto nodes = server.client().Get("/api/nodes");
    ASSERT_TRUE(nodes);
    EXPECT_EQ(nodes->status, 200);
  }
  auto stored = server.upload(bodyOf(sampleRun()));
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->status, 200);
  EXPECT_EQ(storedRunCount(database), 1);
}

TEST(Connections, ASlowBodyLosesItsConnectionAndIsNotStored) {
  scratchDirectory directory;
  const auto database = directory.path() / "runs.db";
  auto config = quickConfig(database);
  config.limits.minBodyBytesPerSecond = 1024 * 1024;
  testServer server(std::move(config));
  rawConnection connection(server.port());
  ASSERT_TRUE(connection.connected());
  const auto request = uploadRequest(bodyOf(sampleRun()));
  // The header is complete and promises the whole body, but the last 10 bytes never come, so the
  // server is left waiting in the body and the header timeout is not what ends it.
  connection.send(request.substr(0, request.size() - 10));
  bool closed = false;
  const auto answer = connection.readUntilClosed(kPatience, &closed);
  EXPECT_TRUE(closed);
  EXPECT_EQ(answer, "");
  EXPECT_EQ(storedRunCount(database), 0);
}

TEST(Connections, PastTheCapNewConnectionsAreAnswered503AtOnce) {
  // The short header timeout of quickConfig would not do here: it could drop the held, unfinished
  // requests and free their places before the cap is tested.
  auto config = testConfig();
  config.limits.maxConnections = 3;
  testServer server(std::move(config));
  std::vector<std::unique_ptr<rawConnection>> held;
  for (int i = 0; i < 3; ++i) {
    held.push_back(std::make_unique<rawConnection>(server.port()));
    // A request begun on each, so that the server has surely taken them in.
    held.back()->send("GET /api/nodes HTTP/1.1\r\n");
  }
  auto busy = server.client().Get("/api/nodes");
  ASSERT_TRUE(busy);
  EXPECT_EQ(busy->status, 503);
  EXPECT_EQ(busy->get_header_value("Retry-After"), "1");
  EXPECT_EQ(answerOf(busy).Error, "the server is busy");

  // A held connection that finishes its request is served, and its place becomes free.
  held.front()->send("Host: 127.0.0.1\r\nConnection: close\r\n\r\n");
  EXPECT_TRUE(held.front()->readUntilClosed(kPatience).starts_with("HTTP/1.1 200 "));
  held.front().reset();
  int status = 0;
  const auto until = std::chrono::steady_clock::now() + kPatience;
  // The server may notice the closed connection a little later, so a 503 or no answer at all
  // (status 0) is tried again until patience runs out.
  while (status != 200 && std::chrono::steady_clock::now() < until) {
    auto nodes = server.client().Get("/api/nodes");
    status = nodes ? nodes->status : 0;
    if (status != 200) std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(status, 200);
}

TEST(Connections, KeepAliveAnswersPipelinedRequestsInTurn) {
  testServer server;
  rawConnection connection(server.port());
  ASSERT_TRUE(connection.connected());
  // Four requests go out before anything is read. Only the last asks for a close, which is what
  // lets the read below end before its patience does.
  connection.send(std::string(kNodesRequest) +
                  "HEAD /api/nodes HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n" +
                  uploadRequest(bodyOf(sampleRun())) +
                  "GET /api/nodes HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
  bool closed = false;
  const auto answers = connection.readUntilClosed(kPatience, &closed);
  EXPECT_TRUE(closed);
  const std::string nodesAnswer =
      "Content-Length: " + std::to_string(kNodeList.size()) + "\r\n\r\n" + std::string(kNodeList);
  // GET and HEAD carry the same length; only GET is followed by the list.
  const auto first = answers.find(nodesAnswer);
  ASSERT_NE(first, std::string::npos) << answers;
  const auto head = answers.find("HTTP/1.1 200 ", first + nodesAnswer.size());
  // The HEAD answer must start at the very byte after the first list; a stray or missing byte
  // between the answers fails here.
  ASSERT_EQ(head, first + nodesAnswer.size()) << answers;
  // Searching from `head` + 1 skips the HEAD answer's own status line and finds the upload's.
  const auto upload = answers.find("HTTP/1.1 200 ", head + 1);
  ASSERT_NE(upload, std::string::npos);
  const auto headPart = answers.substr(head, upload - head);
  EXPECT_TRUE(
      headPart.ends_with("Content-Length: " + std::to_string(kNodeList.size()) + "\r\n\r\n"))
      << headPart;
  EXPECT_NE(answers.find(R"("reportId":")", upload), std::string::npos);
  EXPECT_TRUE(answers.ends_with(nodesAnswer));
  EXPECT_NE(answers.rfind("Connection: close"), std::string::npos);
}

TEST(Connections, AnUploadThatExpectsContinueIsToldToSendIt) {
  testServer server;
  rawConnection connection(server.port());
  ASSERT_TRUE(connection.connected());
  const auto body = bodyOf(sampleRun());
  const auto request = uploadRequest(body, "Expect: 100-continue\r\n");
  // Cuts exactly where the body starts, so the server holds the full header and not one byte of
  // the body.
  connection.send(request.substr(0, request.size() - body.size()));
  EXPECT_EQ(connection.readUntil("\r\n\r\n", kPatience), "HTTP/1.1 100 Continue\r\n\r\n");
  connection.send(body);
  EXPECT_TRUE(connection.readUntil("}", kPatience).starts_with("HTTP/1.1 200 "));
}

TEST(Connections, ARefusedUploadIsAnsweredBeforeItsBodyIsRead) {
  testServer server;
  rawConnection connection(server.port());
  ASSERT_TRUE(connection.connected());
  std::string request = uploadRequest(bodyOf(sampleRun()), "Expect: 100-continue\r\n");
  // Content-Length counts only the body, so swapping the token leaves the request well formed.
  request.replace(request.find(std::string(kToken)), kToken.size(), "wrong");
  // The 4 keeps the blank line that ends the header. The body is never sent, so a server that
  // waited for it could not answer.
  const auto head = request.substr(0, request.find("\r\n\r\n") + 4);
  connection.send(head);
  const auto answer = connection.readUntil("}", kPatience);
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 401 ")) << answer;
  EXPECT_NE(answer.find("Connection: close"), std::string::npos);
}

TEST(Stop, AnswersEveryUploadAlreadySentAndClosesIdleConnections) {
  scratchDirectory directory;
  const auto database = directory.path() / "runs.db";
  testServer server(testConfig(database));
  constexpr int kUploads = 20;
  std::vector<std::unique_ptr<rawConnection>> uploads;
  std::vector<std::unique_ptr<rawConnection>> idle;
  for (int i = 0; i < kUploads; ++i) {
    idle.push_back(std::make_unique<rawConnection>(server.port()));
    uploads.push_back(std::make_unique<rawConnection>(server.port()));
    ASSERT_TRUE(uploads.back()->connected());
    // Each upload has a run ID of its own, so that the count at the end can tell all 20 apart.
    ASSERT_TRUE(uploads.back()->send(uploadRequest(bodyOf(sampleRun(newRunID())))));
  }
  server.stop();

  for (auto& connection : uploads) {
    bool closed = false;
    const auto answer = connection->readUntilClosed(kPatience, &closed);
    // Answered before the stop, or during it and then closed: either way answered.
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 ")) << answer;
    EXPECT_TRUE(closed);
  }
  for (auto& connection : idle) {
    bool closed = false;
    EXPECT_EQ(connection->readUntilClosed(kPatience, &closed), "");
    EXPECT_TRUE(closed);
  }
  // Every upload answered with 200 must also be in the database, so no answer was given for a run
  // that the stop then lost.
  EXPECT_EQ(storedRunCount(database), kUploads);
  EXPECT_FALSE(rawConnection(server.port()).connected());
}

TEST(Stop, LetsARequestInProgressFinish) {
  testServer server;
  rawConnection connection(server.port());
  ASSERT_TRUE(connection.connected());
  const auto request = uploadRequest(bodyOf(sampleRun()));
  const auto half = request.size() / 2;
  rawConnection idle(server.port());
  ASSERT_TRUE(idle.connected());
  connection.send(request.substr(0, half));
  // The stop runs on its own thread because it may wait for the unfinished request, whose second
  // half this thread has yet to send. From here to the join only EXPECT checks are used: an ASSERT
  // would return and destroy a thread still joinable, which ends the program.
  std::thread stopper([&] { server.stop(); });
  // The stop has begun once it closes the connection that has no request under way.
  bool idleClosed = false;
  EXPECT_EQ(idle.readUntilClosed(kPatience, &idleClosed), "");
  EXPECT_TRUE(idleClosed);
  connection.send(request.substr(half));
  bool closed = false;
  const auto answer = connection.readUntilClosed(kPatience, &closed);
  stopper.join();
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 ")) << answer;
  EXPECT_TRUE(closed);
}

// A stop that comes before serving has begun (a signal at start) still ends as a stop does:
// the clients whose connections the system set up are answered or closed, not left waiting.
TEST(Stop, BeforeServingBeganStillAnswersTheConnectionsAlreadySetUp) {
  // The server is opened directly, so that the test itself decides when serve() runs and can put
  // the stop before it.
  auto opened = monitorServer::open(testConfig());
  ASSERT_TRUE(opened) << opened.error().text();
  auto& server = **opened;
  rawConnection asking(server.port());
  rawConnection idle(server.port());
  ASSERT_TRUE(asking.connected() && idle.connected());
  asking.send("GET /api/nodes HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  server.stop();
  // serve() starts after stop(), so the stop has to be remembered. It must still answer the
  // waiting request and then return by itself, or the join below never ends.
  std::thread serving([&] { server.serve(); });
  bool answeredAndClosed = false, idleClosed = false;
  const auto answer = asking.readUntilClosed(kPatience, &answeredAndClosed);
  EXPECT_EQ(idle.readUntilClosed(kPatience, &idleClosed), "");
  serving.join();
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 ")) << answer;
  EXPECT_TRUE(answeredAndClosed);
  EXPECT_TRUE(idleClosed);
}

}  // namespace
