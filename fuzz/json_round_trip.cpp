// The JSON reader on any bytes: whatever it accepts, written back (compact or indented) and
// read again, is the same value; every number it reads comes back as the same double.
#include <cmath>
#include <cstring>

#include "base/json.h"
#include "fuzz_check.h"

namespace json = vexal::json;
using vexal::fuzz::require;

namespace {

// Numbers are compared by their text, so 1.0 and 1 count as different here even though they are
// the same double. Members are compared by position, so a changed order is a difference too.
bool sameValue(const json::Value& a, const json::Value& b) {
  if (a.kind != b.kind || a.boolean != b.boolean || a.text != b.text) return false;
  // Equal sizes must be settled first, because the loops below index b with the bounds of a.
  if (a.elements.size() != b.elements.size() || a.members.size() != b.members.size()) {
    return false;
  }
  for (std::size_t i = 0; i < a.elements.size(); ++i) {
    if (!sameValue(a.elements[i], b.elements[i])) return false;
  }
  for (std::size_t i = 0; i < a.members.size(); ++i) {
    if (a.members[i].name != b.members[i].name) return false;
    if (!sameValue(a.members[i].value, b.members[i].value)) return false;
  }
  return true;
}

void checkRoundTrip(const json::Value& value, json::Layout layout) {
  json::Writer writer(layout);
  json::writeValue(writer, value);
  auto written = std::move(writer).finish();
  require(written.has_value(), "a value that was read can be written");
  require(vexal::fuzz::isValidUTF8(*written), "written JSON is valid UTF-8");
  auto again = json::parse(*written);
  require(again.has_value(), "written JSON reads back");
  require(sameValue(value, *again), "written JSON reads back as the same value");
}

// Compares the bytes, since == would take 0.0 and -0.0 for the same number and miss a lost sign.
bool sameDouble(double a, double b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

// Walks the whole tree. A number whose text gives no double is passed over, as there is nothing to
// write back.
void checkNumbers(const json::Value& value) {
  if (value.kind == json::Kind::number) {
    if (auto number = json::numberValue(value.text)) {
      std::string text;
      require(json::appendNumber(text, *number), "a number that was read can be written");
      auto back = json::numberValue(text);
      require(back && sameDouble(*back, *number), "a written number reads back unchanged");
    }
  }
  for (const auto& element : value.elements) checkNumbers(element);
  for (const auto& member : value.members) checkNumbers(member.value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto text = vexal::fuzz::textOf(data, size);

  auto first = json::parseFirst(text);
  auto whole = json::parse(text);
  if (whole) {
    require(first.has_value(), "a whole document has a first value");
    // Safe to dereference only because the check above aborts when first is empty.
    require(sameValue(first->value, *whole), "the first value of a whole document is it");
    checkRoundTrip(*whole, json::Layout::compact);
    checkRoundTrip(*whole, json::Layout::indented);
    checkNumbers(*whole);
  }
  // Runs even when the input as a whole was refused, so a value followed by other bytes is still
  // round-tripped.
  if (first) {
    require(first->end <= size, "the first value ends inside the input");
    checkRoundTrip(first->value, json::Layout::compact);
  }

  // Any eight bytes as a double: the writer's shortest form reads back as the same value.
  if (size >= sizeof(double)) {
    double number = 0;
    // Copied rather than cast, because the input need not be aligned for a double. Only the first
    // eight bytes count; the rest are ignored here.
    std::memcpy(&number, data, sizeof number);
    std::string written;
    const bool ok = json::appendNumber(written, number);
    // The bytes may also form an infinity or a NaN, which JSON cannot express, so the writer has
    // to refuse exactly those.
    require(ok == std::isfinite(number), "exactly the finite numbers can be written");
    if (ok) {
      auto back = json::numberValue(written);
      require(back && sameDouble(*back, number), "a written double reads back unchanged");
      require(json::parse(written).has_value(), "a written number is JSON");
    }
  }
  return 0;
}
