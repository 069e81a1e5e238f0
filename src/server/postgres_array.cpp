#include "postgres_array.h"

#include <bit>
#include <limits>

namespace vexal::server::postgres {

namespace {

// Network byte order, as every integer of the binary form.
template <typename Unsigned>
void appendBigEndian(std::string& out, Unsigned value) {
  for (int shift = (sizeof(Unsigned) - 1) * 8; shift >= 0; shift -= 8) {
    out += static_cast<char>((value >> shift) & 0xff);
  }
}

}  // namespace

void arrayElements::addLength(std::size_t length) {
  // A batch is kept far below the protocol's 1 GB for one value.
  appendBigEndian(bytes_, static_cast<std::uint32_t>(length));
  ++count_;
}

void arrayElements::addBytes(std::string_view bytes) {
  addLength(bytes.size());
  bytes_ += bytes;
}

void arrayElements::addBoolean(bool value) {
  addLength(1);
  bytes_ += value ? '\1' : '\0';
}

void arrayElements::addInt8(std::int64_t value) {
  addLength(8);
  appendBigEndian(bytes_, static_cast<std::uint64_t>(value));
}

void arrayElements::addInt8(const std::optional<std::int64_t>& value) {
  value ? addInt8(*value) : addNull();
}

void arrayElements::addFloat8(double value) {
  static_assert(std::numeric_limits<double>::is_iec559);
  addLength(8);
  appendBigEndian(bytes_, std::bit_cast<std::uint64_t>(value));
}

void arrayElements::addFloat8(const std::optional<double>& value) {
  value ? addFloat8(*value) : addNull();
}

void arrayElements::addNull() {
  // A length of -1 marks a null, with no bytes after it.
  appendBigEndian(bytes_, std::uint32_t{0xffffffff});
  ++count_;
  nulls_ = true;
}

std::string arrayElements::array(elementType type) const {
  std::string out;
  out.reserve(20 + bytes_.size());
  // Dimensions, whether any element is null, the element type; an empty array has no
  // dimension at all.
  appendBigEndian(out, std::uint32_t{count_ ? 1u : 0u});
  appendBigEndian(out, std::uint32_t{nulls_ ? 1u : 0u});
  appendBigEndian(out, static_cast<std::uint32_t>(type));
  if (count_) {
    appendBigEndian(out, static_cast<std::uint32_t>(count_));
    appendBigEndian(out, std::uint32_t{1});  // the lower bound, as SQL counts
  }
  out += bytes_;
  return out;
}

}  // namespace vexal::server::postgres
