// What a game server sends back to the status request: the status frame with its JSON, then
// the pong frame. The first byte sets how many bytes each read of the stream gives, so that
// frames arrive split and joined in every way.
#include <algorithm>
#include <cstring>
#include <span>

#include "checks/minecraft.h"
#include "fuzz_check.h"

using vexal::fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t chunk = data[0] == 0 ? vexal::kMinecraftReadBufferSize : data[0];
  std::span<const std::uint8_t> stream(data + 1, size - 1);

  vexal::bufferedReader reader(
      [&](std::span<std::uint8_t> into) -> vexal::Result<std::size_t> {
        if (stream.empty()) return vexal::fail("EOF");
        const auto count = std::min({chunk, into.size(), stream.size()});
        std::memcpy(into.data(), stream.data(), count);
        stream = stream.subspan(count);
        return count;
      });

  auto version = vexal::readMinecraftStatus(reader);
  if (!version) {
    require(!version.error().text().empty(), "a refused status says why");
    return 0;
  }
  require(vexal::fuzz::isValidUTF8(*version), "the version name is valid UTF-8");
  auto pong = vexal::readMinecraftPacket(reader, 1);
  if (pong) require(pong->rest().size() < vexal::kMaxMinecraftPacketSize, "a pong fits its frame");
  return 0;
}
