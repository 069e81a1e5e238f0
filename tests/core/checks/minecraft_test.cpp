/*
 * Runs the Minecraft status exchange against a scripted server on loopback, and the packet
 * decoding beneath it against bytes in memory. A table of server behaviours drives the full
 * exchange: each case starts a responder, pings it under a time limit and compares the version, or
 * the error and its cause. Separate tests look at the bytes sent, the latency, the budget and
 * cancellation. The last group feeds readVarInt and readMinecraftPacket directly, so that the
 * number of reads can be counted, which a socket would not show.
 */
#include "checks/minecraft.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "base/text.h"
#include "checks/checks.h"
#include "connector_texts.h"
#include "game_responder.h"

using namespace std::chrono_literals;
using vexal::Clock;
using vexal::Context;
using vexal::ErrorKind;
using vexal::demo::gameReply;
using vexal::demo::gameResponder;
using vexal::demo::gameResponderOptions;

namespace {

// A function that returns a value cannot use ASSERT, so a failed start is recorded here and
// reported as null. Callers must assert on the pointer before they use it.
std::unique_ptr<gameResponder> startResponder(gameResponderOptions options) {
  auto responder = gameResponder::start(std::move(options));
  EXPECT_TRUE(responder) << responder.error().text();
  return responder ? std::move(*responder) : nullptr;
}

// The connection goes to the responder's own address and port, while the name and game port given
// here are separate arguments to the ping.
vexal::Result<vexal::minecraftPong> ping(const Context& context, const gameResponder& responder) {
  return vexal::minecraftPing(context, responder.target(), "mc.example.net", vexal::kGamePort);
}

// With close set, the server hangs up after the bytes, so a client that wants more meets the end
// of the stream. Without it the connection stays open, and the client has to reject the bytes by
// themselves instead of being rescued by the hang-up.
gameResponderOptions scripted(std::string bytes, bool close = true) {
  return {.reply = gameReply::script, .script = std::move(bytes), .closeAfterScript = close};
}

gameResponderOptions answering(std::string statusText) {
  return {.statusText = std::move(statusText)};
}

// A status text whose frame is exactly the largest allowed: 1 byte of id, 3 of string length.
std::string largestStatus() {
  std::string text = R"({"version":{"name":"big"},"pad":")";
  // The padding is what remains of the limit after 1 byte of id, 3 bytes of string length, the
  // text so far and the 2 closing characters added below. A VarInt takes 3 bytes for values from
  // 16384 to 2097151, so the 3 holds only while the text's length is in that range.
  text.append(vexal::kMaxMinecraftPacketSize - 1 - 3 - text.size() - 2, 'x');
  return text + "\"}";
}

// A status response of `{}` and a pong frame.
const std::string kEmptyStatus("\x04\x00\x02{}", 5);

// One server behaviour and how the ping must end. An empty error means success, and then only the
// version is compared; an empty version is a valid expectation, for a status that names none.
struct exchangeCase {
  const char* name;
  gameResponderOptions server;
  std::string error;    // none: the exchange succeeds
  std::string cause;    // the text of the error's cause, when it wraps one
  std::string version;  // on success
  // The time limit of the surrounding context. A case lowers it when running out of time is the
  // point, so that it need not wait for the full budget.
  Clock::duration budget = vexal::kMinecraftBudget;
};

void PrintTo(const exchangeCase& c, std::ostream* os) {
  *os << c.name;
}

class Exchange : public testing::TestWithParam<exchangeCase> {};

TEST_P(Exchange, EndsAsExpected) {
  const auto& c = GetParam();
  auto responder = startResponder(c.server);
  ASSERT_TRUE(responder);
  // This deadline is set on the caller's context, so a shorter budget in a case ends the exchange
  // before the ping's own limit would.
  auto run = vexal::withTimeout(Context::background(), c.budget);
  auto pong = ping(run, *responder);
  if (c.error.empty()) {
    ASSERT_TRUE(pong) << pong.error().text();
    EXPECT_EQ(pong->version, c.version);
    EXPECT_GE(pong->latencyMS, 0);
    return;
  }
  ASSERT_FALSE(pong);
  EXPECT_EQ(pong.error().text(), c.error);
  // Failures while reading a frame are wrapped: the text gets the prefix of the stage, status or
  // pong, and the cause keeps the original. Failures found in the content of a complete frame,
  // such as bad JSON or a pong that does not match, stand alone and must have no cause.
  if (c.cause.empty()) {
    EXPECT_EQ(pong.error().cause(), nullptr);
  } else {
    ASSERT_NE(pong.error().cause(), nullptr);
    EXPECT_EQ(pong.error().cause()->text(), c.cause);
  }
}

// Lengths are VarInts, 7 bits per byte with the lowest first. The bytes 81 80 40 give 1 + 64 *
// 16384 = 1048577, refused as too large, and FF FF FF FF 0F gives -1. In StatusLengthBeyondTheBody
// the frame holds 14 bytes: the id, a string length of 10 and 12 spaces, so the length disagrees
// with what follows it. ClosedInsideTheStatusFrame announces 5 bytes and delivers 4. Strings with
// a zero byte are built with an explicit size, since a plain literal would end at the zero.
INSTANTIATE_TEST_SUITE_P(
    Servers, Exchange,
    testing::Values(
        exchangeCase{.name = "Answers", .server = {.version = "1.21.4"}, .version = "1.21.4"},
        exchangeCase{.name = "StatusAndPongInOneSegment",
                     .server = {.version = "1.20.1", .reply = gameReply::together},
                     .version = "1.20.1"},
        exchangeCase{.name = "LargestFrameIsReadWhole",
                     .server = answering(largestStatus()),
                     .version = "big"},
        exchangeCase{.name = "FrameOfLengthZero",
                     .server = scripted(std::string("\x00", 1)),
                     .error = "Minecraft status: invalid Minecraft packet size",
                     .cause = "invalid Minecraft packet size"},
        exchangeCase{.name = "FrameBeyondTheLimit",
                     .server = scripted("\x81\x80\x40", false),
                     .error = "Minecraft status: invalid Minecraft packet size",
                     .cause = "invalid Minecraft packet size"},
        exchangeCase{.name = "NegativeFrameLength",
                     .server = scripted("\xFF\xFF\xFF\xFF\x0F", false),
                     .error = "Minecraft status: invalid Minecraft packet size",
                     .cause = "invalid Minecraft packet size"},
        exchangeCase{.name = "FifthVarIntByteTooLarge",
                     .server = scripted("\x80\x80\x80\x80\x10", false),
                     .error = "Minecraft status: invalid Minecraft VarInt",
                     .cause = "invalid Minecraft VarInt"},
        exchangeCase{.name = "EndlessVarInt",
                     .server = scripted(std::string(64, '\x80'), false),
                     .error = "Minecraft status: invalid Minecraft VarInt",
                     .cause = "invalid Minecraft VarInt"},
        exchangeCase{.name = "PongWhereStatusExpected",
                     .server = scripted(std::string("\x02\x01\x00", 3)),
                     .error = "Minecraft status: unexpected Minecraft packet",
                     .cause = "unexpected Minecraft packet"},
        exchangeCase{.name = "ClosedBeforeAnswering",
                     .server = scripted(""),
                     .error = "Minecraft status: End of file",
                     .cause = "End of file"},
        exchangeCase{.name = "ClosedInsideTheStatusFrame",
                     .server = scripted(std::string("\x05\x00\x03{}", 5)),
                     .error = "Minecraft status: End of file",
                     .cause = "End of file"},
        exchangeCase{.name = "StatusLengthBeyondTheBody",
                     .server = scripted(std::string("\x0E\x00\x0A", 3) + std::string(12, ' ')),
                     .error = "invalid Minecraft status length"},
        exchangeCase{.name = "StatusWithoutBody",
                     .server = scripted(std::string("\x01\x00", 2)),
                     .error = "invalid Minecraft status length"},
        exchangeCase{.name = "EmptyStatusText",
                     .server = answering(""),
                     .error = "invalid Minecraft status JSON"},
        exchangeCase{.name = "NullStatus",
                     .server = answering("null"),
                     .error = "invalid Minecraft status JSON"},
        exchangeCase{.name = "ArrayStatus",
                     .server = answering(R"([{"version":{"name":"1.8"}}])"),
                     .error = "invalid Minecraft status JSON"},
        exchangeCase{.name = "TextAfterTheStatus",
                     .server = answering(R"({"version":{"name":"1.8"}} {})"),
                     .error = "invalid Minecraft status JSON"},
        exchangeCase{.name = "VersionNotAnObject",
                     .server = answering(R"({"version":"1.8"})"),
                     .error = "invalid Minecraft status JSON"},
        exchangeCase{.name = "NameNotAText",
                     .server = answering(R"({"version":{"name":18}})"),
                     .error = "invalid Minecraft status JSON"},
        exchangeCase{.name = "MembersInCapitals",
                     .server = answering(R"( {"VERSION":{"NAME":"Paper 1.21"}} )"),
                     .version = "Paper 1.21"},
        exchangeCase{.name = "LaterDuplicateWins",
                     .server = answering(R"({"version":{"name":"a"},"Version":{"name":"b"}})"),
                     .version = "b"},
        exchangeCase{.name = "EmptyObjectNamesNoVersion", .server = answering("{}")},
        exchangeCase{.name = "NullVersionNamesNoVersion",
                     .server = answering(R"({"version":null})")},
        exchangeCase{
            .name = "PongOfOtherBytes",
            .server = scripted(kEmptyStatus + std::string("\x09\x01", 2) + std::string(8, '\0')),
            .error = "Minecraft pong did not match the ping"},
        exchangeCase{
            .name = "PongOfNineBytes",
            .server = scripted(kEmptyStatus + std::string("\x0A\x01", 2) + std::string(9, '\0')),
            .error = "Minecraft pong did not match the ping"},
        exchangeCase{.name = "StatusWhereThePongBelongs",
                     .server = scripted(kEmptyStatus + kEmptyStatus),
                     .error = "Minecraft pong: unexpected Minecraft packet",
                     .cause = "unexpected Minecraft packet"},
        exchangeCase{.name = "ClosedAfterTheStatus",
                     .server = {.reply = gameReply::closeAfterStatus},
                     .error = "Minecraft pong: End of file",
                     .cause = "End of file"},
        exchangeCase{.name = "SlowDripRunsOutOfTime",
                     .server = {.reply = gameReply::drip, .dripInterval = 50ms},
                     .error = "Minecraft status: " + connectorTexts::timedOut(),
                     .cause = connectorTexts::timedOut(),
                     .budget = 300ms}),
    [](const auto& info) { return std::string(info.param.name); });

// The handshake, the status request and the ping must arrive in the server's first read, 28 bytes
// together. Were they written one by one, that read could hold just the first of them.
TEST(MinecraftPing, SendsTheRequestInOneWrite) {
  auto responder = startResponder({});
  ASSERT_TRUE(responder);
  auto before = std::chrono::system_clock::now();
  auto pong = vexal::minecraftPing(Context::background(), responder->target(), "10.1.2.3",
                                   vexal::kGamePort);
  auto after = std::chrono::system_clock::now();
  ASSERT_TRUE(pong) << pong.error().text();

  auto request = responder->firstRead();
  ASSERT_EQ(request.size(), 28u);
  // The handshake frame has length 15: id 0, protocol 767 as FF 05, the 8-byte host text with its
  // length, port 25565 as 63 DD, and next state 1. Then come the status request, 01 00, and the
  // head of the ping, 09 01. That makes 16 + 2 + 2 = 20 fixed bytes; the 8 bytes of ping payload
  // follow.
  const std::vector<std::uint8_t> frames = {0x0F, 0x00, 0xFF, 0x05, 0x08, '1', '0',
                                            '.',  '1',  '.',  '2',  '.',  '3', 0x63,
                                            0xDD, 0x01, 0x01, 0x00, 0x09, 0x01};
  EXPECT_EQ(std::vector(request.begin(), request.begin() + 20), frames);
  std::int64_t sent = 0;
  // The payload is a big-endian 64-bit number, so each byte moves the earlier ones up by 8 bits.
  for (auto it = request.begin() + 20; it != request.end(); ++it) sent = (sent << 8) | *it;
  // The payload is the wall-clock time in nanoseconds since the epoch. Its exact value cannot be
  // known, so the two instants taken around the call bound it.
  auto since = [](auto instant) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(instant.time_since_epoch()).count();
  };
  EXPECT_GE(sent, since(before));
  EXPECT_LE(sent, since(after));
}

TEST(MinecraftPing, ReachesAnIPv6Target) {
  // Port 0 lets the system choose a free port. The responder is started directly, not through
  // startResponder, because a machine without IPv6 should skip this test and not fail it.
  auto responder = gameResponder::start({.listen = "[::1]:0", .version = "v6"});
  if (!responder) GTEST_SKIP() << responder.error().text();
  auto pong = ping(Context::background(), **responder);
  ASSERT_TRUE(pong) << pong.error().text();
  EXPECT_EQ(pong->version, "v6");
}

TEST(MinecraftPing, LatencyRunsUntilThePongHasBeenRead) {
  // The delay applies to each of the two answers, so a latency that stopped at the status response
  // could come out near 30 ms and miss the bound below.
  auto responder = startResponder({.delay = 30ms});
  ASSERT_TRUE(responder);
  auto pong = ping(Context::background(), *responder);
  ASSERT_TRUE(pong) << pong.error().text();
  EXPECT_GE(pong->latencyMS, 60.0);  // the status response and the pong each held 30 ms
}

// The context carries no deadline, so the limit is minecraftPing's own. The kind must still be
// recognisable behind the prefixed text, as callers may tell a timeout from other failures by it.
TEST(MinecraftPing, AServerThatNeverAnswersFailsWhenTheFiveSecondBudgetEnds) {
  auto responder = startResponder({.reply = gameReply::silent});
  ASSERT_TRUE(responder);
  auto began = Clock::now();
  auto pong = ping(Context::background(), *responder);
  auto took = Clock::now() - began;
  ASSERT_FALSE(pong);
  EXPECT_EQ(pong.error().text(), "Minecraft status: " + connectorTexts::timedOut());
  EXPECT_TRUE(pong.error().is(ErrorKind::deadlineExceeded));
  EXPECT_GE(took, vexal::kMinecraftBudget);
  EXPECT_LT(took, vexal::kMinecraftBudget + 2s);
}

TEST(MinecraftPing, ACancelWhileWaitingClosesTheConnectionAtOnce) {
  auto responder = startResponder({.reply = gameReply::silent});
  ASSERT_TRUE(responder);
  auto run = vexal::withCancel(Context::background());
  // Cancelled once the request is in and the ping waits for its answer; a cancel before the
  // exchange began would fail it at once too, in other words.
  Clock::time_point cancelled;
  std::jthread canceller([&] {
    // The wait is far longer than the ping's budget, so a slow machine does not end it early; it
    // returns as soon as the request has been read.
    EXPECT_TRUE(responder->waitForFirstRead(30s));
    cancelled = Clock::now();
    run.cancel();
  });
  auto pong = ping(run, *responder);
  auto returned = Clock::now();
  // The join makes the cancel time, written by the other thread, visible here before it is
  // compared.
  canceller.join();
  EXPECT_LT(returned - cancelled, 2s);
  ASSERT_FALSE(pong);
  EXPECT_EQ(pong.error().text(), "Minecraft status: " + connectorTexts::canceled());
  EXPECT_TRUE(pong.error().is(ErrorKind::canceled));
  // Returning early is not enough: the server must also see the connection close, or a cancelled
  // ping would leave its socket open behind it.
  EXPECT_TRUE(responder->waitForHangUp(2s));
}

// The text has no stage prefix here, unlike a cancel in the middle of the exchange, because the
// run is over before the status is awaited.
TEST(MinecraftPing, ACancelledRunFailsAtOnce) {
  auto responder = startResponder({});
  ASSERT_TRUE(responder);
  auto run = vexal::withCancel(Context::background());
  run.cancel();
  auto pong = ping(run, *responder);
  ASSERT_FALSE(pong);
  EXPECT_EQ(pong.error().text(), connectorTexts::canceled());
}

// checkMinecraft dials the game port, so its node gets a loopback address of its own.
constexpr const char* kNode = "127.0.3.11";
constexpr const char* kRefusingNode = "127.0.3.12";

TEST(CheckMinecraft, RecordsTheVersionCutTo80CodePoints) {
  std::string version;
  // Two-byte and one-byte characters alternate, so a limit counted in bytes gives a different
  // result from one counted in code points.
  for (int i = 0; i < 100; ++i) version += (i % 2 == 0) ? "\xC3\xA9" : "v";  // é and v
  auto responder =
      gameResponder::start({.listen = std::string(kNode) + ":25565", .version = version});
  if (!responder) GTEST_SKIP() << responder.error().text();
  auto check = vexal::checkMinecraft(Context::background(), vexal::parseAddress(kNode).value(),
                                     "mc.example.net");
  EXPECT_TRUE(check.OK) << check.Error;
  EXPECT_TRUE(check.LatencyMS);
  EXPECT_EQ(check.Error, "");
  EXPECT_EQ(check.Version, vexal::limitCodePoints(version, 80));
  // The first 80 code points are 40 of two bytes and 40 of one, 80 + 40 = 120 bytes. The fixed
  // number guards the comparison above, which uses limitCodePoints on both sides and would miss an
  // error in it.
  EXPECT_EQ(check.Version.size(), 120u);
}

// Connecting fails before any packet is exchanged, so the error is the connector's text with no
// prefix, and both latency and version stay empty.
TEST(CheckMinecraft, AFailureHoldsOnlyTheError) {
  auto refusing = vexal::demo::refusingPort::start(vexal::parseAddress(kRefusingNode).value(),
                                                   vexal::kGamePort);
  if (!refusing) GTEST_SKIP() << refusing.error().text();

  auto check = vexal::checkMinecraft(Context::background(),
                                     vexal::parseAddress(kRefusingNode).value(), "mc.example.net");
  EXPECT_FALSE(check.OK);
  EXPECT_FALSE(check.LatencyMS);
  EXPECT_EQ(check.Error, connectorTexts::refused());
  EXPECT_EQ(check.Version, "");
}

struct varIntCase {
  std::vector<std::uint8_t> bytes;
  // Either the number expected or the error expected; the comparison first checks which of the two
  // it is.
  vexal::Result<std::int32_t> value;
};

// FF 05 is 127 + 5 * 128 = 767. The fifth byte supplies bits 28 to 31: 07 completes the largest
// positive number, 0F sets all 32 bits and gives -1, and 08 sets only the sign bit. A fifth byte
// of 10 would need bit 32 and is refused. A lone 80 promises another byte that never comes. The
// smallest number is written as a subtraction because 2147483648 does not fit an int.
TEST(ReadVarInt, DecodesUpToFiveBytes) {
  const varIntCase cases[] = {
      {{0x01}, 1},
      {{0x0F}, 15},
      {{0xFF, 0x05}, 767},
      {{0xFF, 0xFF, 0xFF, 0xFF, 0x07}, 2147483647},
      {{0xFF, 0xFF, 0xFF, 0xFF, 0x0F}, -1},
      {{0x80, 0x80, 0x80, 0x80, 0x08}, -2147483647 - 1},
      {{0x80, 0x80, 0x80, 0x80, 0x10}, vexal::fail("invalid Minecraft VarInt")},
      {{0x80}, vexal::fail("unexpected end of packet")},
  };
  for (const auto& c : cases) {
    vexal::memoryReader source(c.bytes);
    auto value = vexal::readVarInt(source);
    // Both sides must agree on success before either is opened below, since reading the value of a
    // failed result, or the error of a good one, is not allowed.
    ASSERT_EQ(value.has_value(), c.value.has_value()) << testing::PrintToString(c.bytes);
    if (value) {
      EXPECT_EQ(*value, *c.value);
    } else {
      EXPECT_EQ(value.error().text(), c.value.error().text());
    }
  }
}

// A stream that hands out its chunks one read at a time and counts the reads.
struct chunkedStream {
  std::vector<std::string> chunks;
  std::size_t reads = 0;

  // The reader's callback holds a pointer to this object, so the stream must stay in place and
  // outlive the reader.
  vexal::bufferedReader reader() {
    return vexal::bufferedReader(
        [this](std::span<std::uint8_t> into) -> vexal::Result<std::size_t> {
          // Past the last chunk the stream behaves like a closed connection.
          if (reads == chunks.size()) return vexal::fail("End of file");
          const auto& chunk = chunks[reads++];
          // A chunk is handed out whole in one read, so it has to fit the space the reader offers.
          EXPECT_LE(chunk.size(), into.size());
          std::memcpy(into.data(), chunk.data(), chunk.size());
          return chunk.size();
        });
  }
};

// Both frames come in one chunk. The second must be served from what the first read left in the
// buffer; another read would fail with the end of the stream and raise the count to 2.
TEST(ReadMinecraftPacket, TakesFramesThatArriveTogetherFromTheBuffer) {
  chunkedStream stream{.chunks = {kEmptyStatus + std::string("\x09\x01", 2) + "12345678"}};
  auto reader = stream.reader();
  auto status = vexal::readMinecraftPacket(reader, 0);
  ASSERT_TRUE(status);
  auto pong = vexal::readMinecraftPacket(reader, 1);
  ASSERT_TRUE(pong);
  EXPECT_EQ(std::string(pong->rest().begin(), pong->rest().end()), "12345678");
  EXPECT_EQ(stream.reads, 1u);
}

// The length 1048577 is complete after the first chunk and refused there. The count of 1 shows
// that the body was not even asked for.
TEST(ReadMinecraftPacket, ReadsNothingPastAnOversizedLength) {
  chunkedStream stream{.chunks = {"\x81\x80\x40", std::string(4096, 'x')}};
  auto reader = stream.reader();
  auto packet = vexal::readMinecraftPacket(reader, 0);
  ASSERT_FALSE(packet);
  EXPECT_EQ(packet.error().text(), "invalid Minecraft packet size");
  EXPECT_EQ(stream.reads, 1u);
}

TEST(ReadMinecraftPacket, AFrameSplitAcrossReadsIsJoined) {
  std::string body(9000, 'b');
  // Length 9002: the id and 9001 bytes of body, in pieces of every size.
  chunkedStream stream{.chunks = {"\xAA\x46", std::string("\x00", 1) + body.substr(0, 100),
                                  body.substr(100, 4000), body.substr(4100) + "c"}};
  auto reader = stream.reader();
  auto packet = vexal::readMinecraftPacket(reader, 0);
  ASSERT_TRUE(packet) << packet.error().text();
  EXPECT_EQ(std::string(packet->rest().begin(), packet->rest().end()), body + "c");
}

}  // namespace
