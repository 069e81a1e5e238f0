/*
 * Builds three length-prefixed frames, sends them together and reads two frames back.
 * minecraftPing drives the exchange: each answer is read in full through one buffered reader, and
 * its id and fields are then taken from memory. The status has to be read before the pong, since
 * both come from the same stream in that order. The first failure ends the exchange, and
 * checkMinecraft turns it into the text of a record.
 */
#include "checks/minecraft.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "base/json.h"
#include "base/text.h"
#include "checks/checks.h"
#include "checks/tcp_connection.h"

namespace vexal {

namespace {

constexpr std::int32_t kHandshakeID = 0;
constexpr std::int32_t kStatusID = 0;
constexpr std::int32_t kPingID = 1;
constexpr std::int32_t kPongID = 1;
constexpr std::uint8_t kNextStateStatus = 1;

using bytes = std::vector<std::uint8_t>;
using pingPayload = std::array<std::uint8_t, 8>;

// Writes seven bits at a time, lowest first, with the top bit set on every byte but the last. 767
// is 5 * 128 + 127, so it becomes FF 05. The unsigned copy makes the shift bring in zeros, so a
// negative value ends after five bytes instead of looping forever.
void appendVarInt(bytes& out, std::int32_t value) {
  auto rest = static_cast<std::uint32_t>(value);
  while (rest >= 0x80) {
    out.push_back(static_cast<std::uint8_t>(rest & 0x7F) | 0x80);
    rest >>= 7;
  }
  out.push_back(static_cast<std::uint8_t>(rest));
}

// The length in front counts the id as well as the body, so the packet is put together first and
// measured. An empty body with id 0 gives 01 00.
void appendFrame(bytes& out, std::int32_t id, std::span<const std::uint8_t> body) {
  bytes packet;
  appendVarInt(packet, id);
  packet.insert(packet.end(), body.begin(), body.end());
  appendVarInt(out, static_cast<std::int32_t>(packet.size()));
  out.insert(out.end(), packet.begin(), packet.end());
}

bytes handshakeBody(std::string_view host, std::uint16_t port) {
  bytes body;
  appendVarInt(body, kMinecraftProtocolVersion);
  appendVarInt(body, static_cast<std::int32_t>(host.size()));
  body.insert(body.end(), host.begin(), host.end());
  // The port goes high byte first: 25565 is 0x63DD and is sent as 63 DD.
  body.push_back(static_cast<std::uint8_t>(port >> 8));
  body.push_back(static_cast<std::uint8_t>(port & 0xFF));
  body.push_back(kNextStateStatus);
  return body;
}

// Nanoseconds since 1970 on the wall clock, big-endian; it only has to come back unchanged.
pingPayload wallClockPayload() {
  auto now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                 std::chrono::system_clock::now().time_since_epoch())
                 .count();
  auto value = static_cast<std::uint64_t>(now);
  pingPayload payload;
  for (int i = 7; i >= 0; --i) {
    payload[i] = static_cast<std::uint8_t>(value & 0xFF);
    value >>= 8;
  }
  return payload;
}

bytes statusRequest(const bytes& handshake, const pingPayload& payload) {
  bytes request;
  appendFrame(request, kHandshakeID, handshake);
  appendFrame(request, kStatusID, {});
  appendFrame(request, kPingID, payload);
  return request;
}

// The version name of a status response body (after the packet id).
Result<std::string> statusVersion(memoryReader& body) {
  auto length = readVarInt(body);
  // The text must fill the rest of the frame exactly. Comparing as signed 64-bit values makes a
  // negative length fail here rather than turn into a huge one.
  if (!length || static_cast<std::int64_t>(*length) != std::ssize(body.rest())) {
    return fail("invalid Minecraft status length");
  }
  auto rest = body.rest();
  auto status =
      json::parse(std::string_view(reinterpret_cast<const char*>(rest.data()), rest.size()));
  auto invalid = [] { return fail("invalid Minecraft status JSON"); };
  if (!status || status->kind != json::Kind::object) return invalid();
  std::string name;
  for (const auto& [key, version] : status->members) {
    if (!json::nameEquals(key, "version")) continue;
    // When the key occurs more than once, the last one counts: the name from an earlier one is
    // dropped, even if the later value is null or has no name.
    name.clear();
    if (version.isNull()) continue;
    if (version.kind != json::Kind::object) return invalid();
    for (const auto& [field, value] : version.members) {
      if (json::nameEquals(field, "name") && !json::readInto(value, name)) return invalid();
    }
  }
  return name;
}

}  // namespace

Result<std::uint8_t> memoryReader::readByte() {
  if (position_ == bytes_.size()) return fail("unexpected end of packet");
  return bytes_[position_++];
}

// Overwrites the buffer from its start, so it may be called only when every buffered byte has been
// taken. A failed read leaves the positions equal, and the buffer still counts as empty.
Result<void> bufferedReader::fill() {
  auto read = read_(buffer_);
  if (!read) return fail(read.error());
  start_ = 0;
  end_ = *read;
  return {};
}

Result<std::uint8_t> bufferedReader::readByte() {
  if (start_ == end_) {
    if (auto filled = fill(); !filled) return fail(filled.error());
  }
  return buffer_[start_++];
}

// Takes what is buffered first, then reads on until `out` is full. With 100 bytes buffered and
// 5000 wanted, 100 are copied and the next read may put up to 4900 straight into `out`. If that
// read gives 4096, the last 804 are fewer than the buffer holds and go through it.
Result<void> bufferedReader::readFull(std::span<std::uint8_t> out) {
  while (!out.empty()) {
    if (start_ == end_) {
      // A large read goes straight to its destination rather than through the buffer.
      if (out.size() >= buffer_.size()) {
        auto read = read_(out);
        if (!read) return fail(read.error());
        out = out.subspan(*read);
        continue;
      }
      if (auto filled = fill(); !filled) return fail(filled.error());
    }
    auto count = std::min(out.size(), end_ - start_);
    std::memcpy(out.data(), buffer_.data() + start_, count);
    start_ += count;
    out = out.subspan(count);
  }
  return {};
}

Result<std::int32_t> readVarInt(byteSource& source) {
  std::uint32_t value = 0;
  for (int shift = 0;; shift += 7) {
    auto byte = source.readByte();
    if (!byte) return fail(byte.error());
    // Only four bits of a 32-bit value are left for the fifth byte. A set continuation bit also
    // makes the byte larger than 0x0F, so this test is what ends the loop after five bytes.
    if (shift == 28 && *byte > 0x0F) return fail("invalid Minecraft VarInt");
    value |= static_cast<std::uint32_t>(*byte & 0x7F) << shift;
    if ((*byte & 0x80) == 0) return static_cast<std::int32_t>(value);
  }
}

Result<memoryReader> readMinecraftPacket(bufferedReader& reader, std::int32_t expectedID) {
  auto length = readVarInt(reader);
  if (!length) return fail(length.error());
  // As an unsigned number, a negative length is far above the limit, so the one upper bound
  // rejects it too.
  auto size = static_cast<std::uint32_t>(*length);
  if (size == 0 || size > kMaxMinecraftPacketSize) return fail("invalid Minecraft packet size");
  bytes frame(size);
  if (auto read = reader.readFull(frame); !read) return fail(read.error());
  memoryReader packet(std::move(frame));
  auto id = readVarInt(packet);
  if (!id || *id != expectedID) return fail("unexpected Minecraft packet");
  return packet;
}

Result<std::string> readMinecraftStatus(bufferedReader& reader) {
  auto status = readMinecraftPacket(reader, kStatusID);
  if (!status) return fail(Error::wrap("Minecraft status", status.error()));
  return statusVersion(*status);
}

Result<minecraftPong> minecraftPing(const Context& context, std::string_view target,
                                    std::string_view host, std::uint16_t port) {
  auto budget = withTimeout(context, kMinecraftBudget);
  tcpConnection connection(budget);
  if (auto opened = connection.connect(target); !opened) return fail(opened.error());

  auto handshake = handshakeBody(host, port);
  auto payload = wallClockPayload();
  auto request = statusRequest(handshake, payload);

  // Both answers must go through this one reader: a read for the status may already have brought
  // in bytes of the pong, and a second reader would miss them.
  bufferedReader reader([&](std::span<std::uint8_t> into) { return connection.readSome(into); });
  auto start = Clock::now();
  if (auto written = connection.write(request); !written) return fail(written.error());

  auto version = readMinecraftStatus(reader);
  if (!version) return fail(version.error());

  auto pong = readMinecraftPacket(reader, kPongID);
  // Taken before the pong is examined, so that the checks below do not add to the latency.
  auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start);
  if (!pong) return fail(Error::wrap("Minecraft pong", pong.error()));
  // The echo must match in length as well as in content; a pong with extra bytes fails.
  if (!std::ranges::equal(pong->rest(), payload))
    return fail("Minecraft pong did not match the ping");
  return minecraftPong{
      .version = std::move(*version), .latencyMS = roundedMS(elapsed), .elapsed = elapsed};
}

minecraftCheck checkMinecraft(const Context& context, const Address& address,
                              std::string_view host) {
  auto pong = minecraftPing(context, connectionTarget(address, kGamePort), host, kGamePort);
  minecraftCheck check;
  if (!pong) {
    check.Error = limitCodePoints(pong.error().text(), kErrorTextLimit);
    return check;
  }
  check.OK = true;
  check.LatencyMS = pong->latencyMS;
  check.Version = limitCodePoints(pong->version, kVersionTextLimit);
  return check;
}

}  // namespace vexal
