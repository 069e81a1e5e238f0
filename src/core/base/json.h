#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

// The JSON of the wire: our own reader and writer, because the rules come together in no
// library here (case-insensitive member names with the later duplicate winning, U+FFFD for
// bad UTF-8 and lone surrogates, first-value reading, shortest plain-notation numbers,
// HTML-safe escapes, and raw values re-laid out with their tokens unchanged).
namespace vexal::json {

enum class Kind { null, boolean, number, string, array, object };

// A member of an object. A struct of its own, not a std::pair, because a pair may not hold
// the still incomplete Value that contains it.
struct Member;

struct Value {
  Kind kind = Kind::null;
  bool boolean = false;
  // The decoded contents of a string, or the token of a number as it was written.
  std::string text;
  std::vector<Value> elements;
  std::vector<Member> members;  // in document order, duplicates kept

  bool isNull() const { return kind == Kind::null; }
};

struct Member {
  std::string name;
  Value value;
};

// Reads exactly one JSON value; only white space may surround it.
Result<Value> parse(std::string_view text);

// Reads the first JSON value of `text` and ignores whatever follows it.
struct Prefix {
  Value value;
  std::size_t end = 0;  // the offset just after the value
};
Result<Prefix> parseFirst(std::string_view text);

// Member names match without regard to letter case, as Unicode folds it.
bool nameEquals(std::string_view memberName, std::string_view fieldName);

// The reading rules shared by every record: null leaves the field empty, a value of the
// wrong kind makes the reading fail (false).
[[nodiscard]] bool readInto(const Value& value, std::string& field);
[[nodiscard]] bool readInto(const Value& value, std::optional<double>& field);
[[nodiscard]] bool readInto(const Value& value, std::optional<std::int64_t>& field);

// Fills a record from an object member by member; null reads as an empty object. `member`
// is given each name and value and tells whether the value had the right kind. False for a
// value that is no object, or as soon as `member` refuses one.
template <typename MemberReader>
bool readObject(const Value& value, MemberReader&& member) {
  if (value.isNull()) return true;
  if (value.kind != Kind::object) return false;
  for (const auto& [name, memberValue] : value.members) {
    if (!member(name, memberValue)) return false;
  }
  return true;
}

// A number token as a double; nothing when it lies beyond the range of a double.
std::optional<double> numberValue(std::string_view token);

enum class Layout { compact, indented };

// Writes one JSON document token by token. Errors (a number that is not finite, a raw
// value that is not exactly one JSON value) are kept and returned by finish().
class Writer {
 public:
  explicit Writer(Layout layout = Layout::compact) : layout_(layout) {}

  Writer& beginObject();
  Writer& endObject();
  Writer& beginArray();
  Writer& endArray();
  Writer& key(std::string_view name);

  Writer& string(std::string_view text);
  Writer& integer(std::int64_t value);
  Writer& number(double value);
  Writer& boolean(bool value);
  Writer& null();
  // One complete JSON value, laid out like the document around it, tokens kept byte for byte.
  Writer& raw(std::string_view json);

  Result<std::string> finish() &&;

 private:
  struct Frame {
    bool object;
    std::size_t count = 0;
  };
  void beforeValue();
  void beforeKeyToken();
  void open(char bracket, bool object);
  void close(char bracket);
  void newline(std::size_t depth);
  void keyToken(std::string_view token);
  void valueToken(std::string_view token);

  Layout layout_;
  std::string out_;
  std::vector<Frame> stack_;
  bool afterKey_ = false;
  std::optional<Error> error_;
};

// Writes a value read by parse(): members in their order, numbers as their tokens.
void writeValue(Writer& writer, const Value& value);

// Appends `text` as a JSON string with the wire's escapes.
void appendQuoted(std::string& out, std::string_view text);
// Appends `value` in the wire's number form; false when it is not finite.
bool appendNumber(std::string& out, double value);

}  // namespace vexal::json
