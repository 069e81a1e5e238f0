#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/address.h"
#include "base/context.h"
#include "base/error.h"
#include "client/records.h"

// The server-list status exchange of the Minecraft protocol: handshake, status request and
// ping in one write, then the status response and the pong.
namespace vexal {

inline constexpr Clock::duration kMinecraftBudget = std::chrono::seconds(5);
inline constexpr std::int32_t kMinecraftProtocolVersion = 767;
// No frame may announce more than this; nothing is read or allocated for one that does.
inline constexpr std::uint32_t kMaxMinecraftPacketSize = 1 << 20;
inline constexpr std::size_t kMinecraftReadBufferSize = 4096;
// A server's version name is cut to this many code points.
inline constexpr std::size_t kVersionTextLimit = 80;

// Bytes read one at a time.
class byteSource {
 public:
  virtual ~byteSource() = default;
  virtual Result<std::uint8_t> readByte() = 0;
};

// The bytes of one frame held in memory, read from the front.
class memoryReader final : public byteSource {
 public:
  explicit memoryReader(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}
  Result<std::uint8_t> readByte() override;
  // What has not been read yet.
  std::span<const std::uint8_t> rest() const { return std::span(bytes_).subspan(position_); }

 private:
  std::vector<std::uint8_t> bytes_;
  std::size_t position_ = 0;
};

// Reads a stream through one buffer of kMinecraftReadBufferSize bytes, so frames that arrive
// together are taken from it without further reads.
class bufferedReader final : public byteSource {
 public:
  // Reads at least one byte into the span, or fails.
  using readFunction = std::function<Result<std::size_t>(std::span<std::uint8_t>)>;

  explicit bufferedReader(readFunction read) : read_(std::move(read)) {}
  Result<std::uint8_t> readByte() override;
  // Fills all of `out`, or fails with the stream's error.
  Result<void> readFull(std::span<std::uint8_t> out);

 private:
  Result<void> fill();

  readFunction read_;
  std::array<std::uint8_t, kMinecraftReadBufferSize> buffer_{};
  std::size_t start_ = 0;
  std::size_t end_ = 0;
};

// A VarInt of at most five bytes, the fifth holding no more than four bits.
Result<std::int32_t> readVarInt(byteSource& source);

// One frame whose packet id is `expectedID`; gives its body after the id.
Result<memoryReader> readMinecraftPacket(bufferedReader& reader, std::int32_t expectedID);

// The status response frame: the version name that its JSON reports, empty when it names
// none.
Result<std::string> readMinecraftStatus(bufferedReader& reader);

struct minecraftPong {
  std::string version;  // empty when the status names none
  double latencyMS = 0;
  std::chrono::nanoseconds elapsed{};  // the span behind latencyMS, before rounding
};

// One status exchange with `target` (address and port), naming `host` and `port` in the
// handshake. The latency runs from just before the request is written until the pong has
// been read. Bounded by a budget of 5 seconds for the connect and the whole exchange.
Result<minecraftPong> minecraftPing(const Context& context, std::string_view target,
                                    std::string_view host, std::uint16_t port);

// The status exchange with the address on the game port. Never fails as a call: a failure
// is the record's Error.
minecraftCheck checkMinecraft(const Context& context, const Address& address,
                              std::string_view host);

}  // namespace vexal
