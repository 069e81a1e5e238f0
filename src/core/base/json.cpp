/*
 * Reads JSON text into a tree of values and writes values back as compact or indented text. The
 * parser is a recursive descent over one string view with a single position; its steps return
 * false on failure, and the position they leave becomes the offset in the message. Numbers stay as
 * their source text until numberValue or readInto converts them, so writeValue can give back the
 * same digits. Writer keeps a stack of open containers to place commas and line breaks, remembers
 * its first error and reports it in finish().
 */
#include "base/json.h"

#include <charconv>
#include <cmath>

#include "base/text.h"

namespace vexal::json {

namespace {

// Deeper documents are refused rather than risking the stack.
constexpr int kMaxDepth = 1000;

bool isJSONSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Where the number token that starts at `pos` ends, or npos when none starts there: JSON's
// grammar, an optional minus, an integer part without leading zeros, then an optional
// fraction and exponent.
std::size_t scanNumber(std::string_view in, std::size_t pos) {
  const auto digits = [&] {
    const auto from = pos;
    while (pos < in.size() && isASCIIDigit(in[pos])) ++pos;
    return pos > from;
  };
  if (pos < in.size() && in[pos] == '-') ++pos;
  // After a leading 0 the scan goes on to the fraction, so "012" ends behind the 0 and the caller
  // finds the rest as stray text. "-", "1." and "1e" give npos.
  if (pos < in.size() && in[pos] == '0') {
    ++pos;
  } else if (!digits()) {
    return std::string_view::npos;
  }
  if (pos < in.size() && in[pos] == '.') {
    ++pos;
    if (!digits()) return std::string_view::npos;
  }
  if (pos < in.size() && (in[pos] == 'e' || in[pos] == 'E')) {
    ++pos;
    if (pos < in.size() && (in[pos] == '+' || in[pos] == '-')) ++pos;
    if (!digits()) return std::string_view::npos;
  }
  return pos;
}

class Parser {
 public:
  explicit Parser(std::string_view input) : in_(input) {}

  Result<Value> value() {
    Value out;
    skipSpace();
    if (!parseValue(out, 0)) return fail(error());
    return out;
  }

  std::size_t position() const { return pos_; }
  bool onlySpaceLeft() {
    skipSpace();
    return pos_ == in_.size();
  }

 private:
  Error error() const {
    // A position at the end means that the text broke off. A document nested too deeply is
    // reported as an invalid character at the bracket that went over the limit.
    if (pos_ >= in_.size()) return Error("json: unexpected end of input");
    return Error("json: invalid character at offset " + std::to_string(pos_));
  }

  void skipSpace() {
    while (pos_ < in_.size() && isJSONSpace(in_[pos_])) ++pos_;
  }

  bool literal(std::string_view word) {
    // substr clips at the end of the text, so a cut-off "tru" merely compares unequal, and the
    // position stays on its first letter.
    if (in_.substr(pos_, word.size()) != word) return false;
    pos_ += word.size();
    return true;
  }

  // The first character alone decides the kind. `depth` counts the containers around the value, so
  // the outermost container gets 1.
  bool parseValue(Value& out, int depth) {
    if (pos_ >= in_.size()) return false;
    switch (in_[pos_]) {
      case '{':
        return parseObject(out, depth + 1);
      case '[':
        return parseArray(out, depth + 1);
      case '"':
        out.kind = Kind::string;
        return parseString(out.text);
      case 't':
        out.kind = Kind::boolean;
        out.boolean = true;
        return literal("true");
      case 'f':
        out.kind = Kind::boolean;
        return literal("false");
      case 'n':
        out.kind = Kind::null;
        return literal("null");
      // Whatever starts no other kind is tried as a number, so the bracket after the comma in [1,]
      // fails here.
      default:
        out.kind = Kind::number;
        return parseNumber(out.text);
    }
  }

  bool parseObject(Value& out, int depth) {
    if (depth > kMaxDepth) return false;
    out.kind = Kind::object;
    ++pos_;
    skipSpace();
    if (pos_ < in_.size() && in_[pos_] == '}') {
      ++pos_;
      return true;
    }
    for (;;) {
      skipSpace();
      // Read in place: a failed read fails the whole document, whatever was left here.
      auto& member = out.members.emplace_back();
      if (pos_ >= in_.size() || in_[pos_] != '"' || !parseString(member.name)) return false;
      skipSpace();
      if (pos_ >= in_.size() || in_[pos_] != ':') return false;
      ++pos_;
      skipSpace();
      // The call fills only `member.value` and does not add to this object's list, so the
      // reference stays valid. A repeated name becomes one more entry.
      if (!parseValue(member.value, depth)) return false;
      skipSpace();
      if (pos_ >= in_.size()) return false;
      if (in_[pos_] == '}') {
        ++pos_;
        return true;
      }
      if (in_[pos_] != ',') return false;
      ++pos_;
    }
  }

  bool parseArray(Value& out, int depth) {
    if (depth > kMaxDepth) return false;
    out.kind = Kind::array;
    ++pos_;
    skipSpace();
    if (pos_ < in_.size() && in_[pos_] == ']') {
      ++pos_;
      return true;
    }
    for (;;) {
      skipSpace();
      if (!parseValue(out.elements.emplace_back(), depth)) return false;
      skipSpace();
      if (pos_ >= in_.size()) return false;
      if (in_[pos_] == ']') {
        ++pos_;
        return true;
      }
      if (in_[pos_] != ',') return false;
      ++pos_;
    }
  }

  bool parseHex4(char32_t& out) {
    // `pos_` never passes the end of the text, so this subtraction cannot wrap.
    if (in_.size() - pos_ < 4) return false;
    out = 0;
    for (int i = 0; i < 4; ++i) {
      int digit = hexDigitValue(in_[pos_ + i]);
      if (digit < 0) return false;
      out = out * 16 + static_cast<char32_t>(digit);
    }
    pos_ += 4;
    return true;
  }

  bool parseEscape(std::string& out) {
    if (pos_ >= in_.size()) return false;
    // The letter is consumed before it is checked, so the offset reported for an unknown escape
    // lies just behind it.
    const char c = in_[pos_++];
    switch (c) {
      case '"':
        out += '"';
        return true;
      case '\\':
        out += '\\';
        return true;
      case '/':
        out += '/';
        return true;
      case 'b':
        out += '\b';
        return true;
      case 'f':
        out += '\f';
        return true;
      case 'n':
        out += '\n';
        return true;
      case 'r':
        out += '\r';
        return true;
      case 't':
        out += '\t';
        return true;
      case 'u':
        break;
      default:
        return false;
    }
    char32_t unit = 0;
    if (!parseHex4(unit)) return false;
    if (unit >= 0xD800 && unit <= 0xDBFF && in_.substr(pos_, 2) == "\\u") {
      // A high surrogate pairs only with a low one that follows at once.
      const auto saved = pos_;
      pos_ += 2;
      char32_t low = 0;
      if (!parseHex4(low)) return false;
      if (low >= 0xDC00 && low <= 0xDFFF) {
        appendUTF8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
        return true;
      }
      pos_ = saved;
    }
    appendUTF8(out, (unit >= 0xD800 && unit <= 0xDFFF) ? kReplacementCharacter : unit);
    return true;
  }

  // The position must be on the opening quote, which callers have checked. The text is appended to
  // `out`, which is not cleared first.
  bool parseString(std::string& out) {
    ++pos_;  // the opening quote
    while (pos_ < in_.size()) {
      // A run of plain ASCII goes in at once.
      auto plain = pos_;
      while (plain < in_.size()) {
        const auto c = static_cast<unsigned char>(in_[plain]);
        if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
        ++plain;
      }
      out.append(in_, pos_, plain - pos_);
      pos_ = plain;
      if (pos_ >= in_.size()) break;
      const auto c = static_cast<unsigned char>(in_[pos_]);
      if (c == '"') {
        ++pos_;
        return true;
      }
      // JSON allows control characters in a string only as escapes, so a raw line break or tab
      // fails.
      if (c < 0x20) return false;
      if (c == '\\') {
        ++pos_;
        if (!parseEscape(out)) return false;
        continue;
      }
      auto decoded = decodeUTF8(in_.substr(pos_));
      // The byte here is 0x80 or above, so a length of 1 can only mean invalid UTF-8: that byte is
      // replaced, and decoding starts again at the next one.
      if (decoded.length == 1) {
        appendUTF8(out, kReplacementCharacter);
      } else {
        out.append(in_.substr(pos_, decoded.length));
      }
      pos_ += decoded.length;
    }
    return false;
  }

  bool parseNumber(std::string& out) {
    const auto end = scanNumber(in_, pos_);
    if (end == std::string_view::npos) return false;
    out.assign(in_.substr(pos_, end - pos_));
    pos_ = end;
    return true;
  }

  std::string_view in_;
  std::size_t pos_ = 0;
};

// The decimal exponent of the leading significant digit of a valid number token, which
// tells an underflow (negative) from an overflow when the conversion reports a range error.
long long leadingExponent(std::string_view token) {
  long long exponent = 0;
  auto ePos = token.find_first_of("eE");
  if (ePos != std::string_view::npos) {
    auto digits = token.substr(ePos + 1);
    bool negative = !digits.empty() && digits.front() == '-';
    if (!digits.empty() && (digits.front() == '-' || digits.front() == '+'))
      digits.remove_prefix(1);
    for (char c : digits) {
      exponent = exponent * 10 + (c - '0');
      // Stops soon after a thousand million, far outside the range of a double, so a very long
      // exponent cannot overflow the counter.
      if (exponent > 1'000'000'000LL) break;
    }
    if (negative) exponent = -exponent;
    token = token.substr(0, ePos);
  }
  if (!token.empty() && token.front() == '-') token.remove_prefix(1);
  auto dot = token.find('.');
  auto integerDigits = static_cast<long long>(dot == std::string_view::npos ? token.size() : dot);
  long long position = 0;
  for (char c : token) {
    if (c == '.') continue;
    // In 0.001e-330 the integer part has one digit and three zeros come before the 1: -330 + 1 - 1
    // - 3 = -333.
    if (c != '0') return exponent + integerDigits - 1 - position;
    ++position;
  }
  return exponent;
}

// Beyond ASCII only the two characters that fold to an ASCII letter are handled; others compare as
// they are.
char32_t foldCase(char32_t cp) {
  if (cp >= 'A' && cp <= 'Z') return cp - 'A' + 'a';
  if (cp == 0x212A) return 'k';  // KELVIN SIGN
  if (cp == 0x017F) return 's';  // LATIN SMALL LETTER LONG S
  return cp;
}

}  // namespace

Result<Value> parse(std::string_view text) {
  Parser parser(text);
  auto value = parser.value();
  if (!value) return value;
  if (!parser.onlySpaceLeft()) {
    return fail("json: invalid character after top-level value at offset " +
                std::to_string(parser.position()));
  }
  return value;
}

// Text after the value is not looked at; the position tells the caller where it starts. For " 12
// x" that is 3.
Result<Prefix> parseFirst(std::string_view text) {
  Parser parser(text);
  auto value = parser.value();
  if (!value) return fail(value.error());
  return Prefix{std::move(*value), parser.position()};
}

bool nameEquals(std::string_view memberName, std::string_view fieldName) {
  // As far as both names are ASCII they fold byte for byte: records are read by comparing
  // every member's name with field names, and most of those differ at the first byte.
  std::size_t ascii = 0;
  for (; ascii < memberName.size() && ascii < fieldName.size(); ++ascii) {
    const auto a = static_cast<unsigned char>(memberName[ascii]);
    const auto b = static_cast<unsigned char>(fieldName[ascii]);
    if (a >= 0x80 || b >= 0x80) break;
    if (foldCase(a) != foldCase(b)) return false;
  }
  // One name is used up without a difference, so they match only if the other is used up as well.
  if (ascii == memberName.size() || ascii == fieldName.size()) {
    return memberName.size() == fieldName.size();
  }
  memberName.remove_prefix(ascii);
  fieldName.remove_prefix(ascii);
  while (!memberName.empty() && !fieldName.empty()) {
    auto a = decodeUTF8(memberName);
    auto b = decodeUTF8(fieldName);
    if (foldCase(a.value) != foldCase(b.value)) return false;
    // Each side moves on by its own length: the Kelvin sign takes three bytes, the k it matches
    // only one.
    memberName.remove_prefix(a.length);
    fieldName.remove_prefix(b.length);
  }
  return memberName.empty() && fieldName.empty();
}

std::optional<double> numberValue(std::string_view token) {
  double value = 0;
  auto [end, ec] = std::from_chars(token.data(), token.data() + token.size(), value);
  if (ec == std::errc::result_out_of_range) {
    // from_chars reports too large and too small alike and leaves `value` unset. 1e400 gives 400
    // here and is refused; 1e-400 gives -400 and becomes zero, with its sign kept.
    if (leadingExponent(token) >= 0) return std::nullopt;
    return token.starts_with('-') ? -0.0 : 0.0;
  }
  if (ec != std::errc() || end != token.data() + token.size()) return std::nullopt;
  return value;
}

// In all three overloads null empties the field and counts as success, while a value of another
// kind fails and leaves the field as it was.
bool readInto(const Value& value, std::string& field) {
  if (value.kind == Kind::null) {
    field.clear();
    return true;
  }
  if (value.kind != Kind::string) return false;
  field = value.text;
  return true;
}

bool readInto(const Value& value, std::optional<double>& field) {
  if (value.kind == Kind::null) {
    field.reset();
    return true;
  }
  if (value.kind != Kind::number) return false;
  // A number too large for a double empties the field and returns false.
  field = numberValue(value.text);
  return field.has_value();
}

bool readInto(const Value& value, std::optional<std::int64_t>& field) {
  if (value.kind == Kind::null) {
    field.reset();
    return true;
  }
  if (value.kind != Kind::number) return false;
  std::int64_t number = 0;
  const auto& token = value.text;
  auto [end, ec] = std::from_chars(token.data(), token.data() + token.size(), number);
  // The integer reader stops at a point or an exponent, so 1.0 and 1e3 are refused, as is a number
  // beyond 64 bits; the field then keeps its old value.
  if (ec != std::errc() || end != token.data() + token.size()) return false;
  field = number;
  return true;
}

void appendQuoted(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  while (!text.empty()) {
    const auto c = static_cast<unsigned char>(text.front());
    if (c < 0x80) {
      switch (c) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '\b':
          out += "\\b";
          break;
        case '\f':
          out += "\\f";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        default:
          // <, > and & are escaped so that the text is safe inside HTML.
          if (c < 0x20 || c == '<' || c == '>' || c == '&') {
            out += "\\u00";
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
          } else {
            out += static_cast<char>(c);
          }
      }
      text.remove_prefix(1);
      continue;
    }
    auto decoded = decodeUTF8(text);
    // Older JavaScript engines end a string literal at these two separators, though JSON allows
    // them as they are.
    if (decoded.value == 0x2028 || decoded.value == 0x2029) {
      out += decoded.value == 0x2028 ? "\\u2028" : "\\u2029";
    } else if (decoded.length == 1) {
      // ASCII was handled above, so a length of 1 is an invalid byte here too.
      appendUTF8(out, kReplacementCharacter);
    } else {
      out.append(text.substr(0, decoded.length));
    }
    text.remove_prefix(decoded.length);
  }
  out += '"';
}

// Takes the shortest form apart into sign, digits and exponent and lays these out anew. NaN and
// the infinities return false with nothing appended.
bool appendNumber(std::string& out, double value) {
  if (!std::isfinite(value)) return false;
  // The scientific form gives the shortest digits that read back; the fixed form would give
  // every exact digit of a large whole number (1152921504606846976, not ...847000).
  char buffer[32];
  auto [end, ec] =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  std::string_view text(buffer, static_cast<std::size_t>(end - buffer));
  if (text.front() == '-') {
    out += '-';
    text.remove_prefix(1);
  }
  const auto e = text.find('e');
  std::string digits(text.substr(0, e));
  std::erase(digits, '.');
  auto exponentText = text.substr(e + 1);
  int exponent = 0;
  // from_chars accepts a minus but not a plus, so the plus is stepped over.
  std::from_chars(exponentText.data() + (exponentText.front() == '+' ? 1 : 0),
                  exponentText.data() + exponentText.size(), exponent);

  const double magnitude = std::fabs(value);
  // The sign is already written, so negative zero comes out as -0.
  if (magnitude == 0) {
    out += '0';
  } else if (magnitude >= 1e-6 && magnitude < 1e21) {
    // The number of digits before the point. 0.00015 is 15 with exponent -4, so -3: "0.", three
    // zeros, 15. 1500 is 15 with exponent 3, so 4: 15 and two zeros. 12.5 is 125 with exponent 1,
    // so 2: 12, the point, 5.
    const auto wholeDigits = exponent + 1;
    if (wholeDigits <= 0) {
      out += "0.";
      out.append(static_cast<std::size_t>(-wholeDigits), '0');
      out += digits;
    } else if (static_cast<std::size_t>(wholeDigits) >= digits.size()) {
      out += digits;
      out.append(static_cast<std::size_t>(wholeDigits) - digits.size(), '0');
    } else {
      out.append(digits, 0, static_cast<std::size_t>(wholeDigits));
      out += '.';
      out.append(digits, static_cast<std::size_t>(wholeDigits));
    }
  } else {
    // 1e-07 becomes 1e-7: the exponent without leading zeros, its sign always written.
    out += digits.front();
    if (digits.size() > 1) {
      out += '.';
      out.append(digits, 1);
    }
    out += exponent < 0 ? "e-" : "e+";
    out += std::to_string(exponent < 0 ? -exponent : exponent);
  }
  return true;
}

void Writer::newline(std::size_t depth) {
  out_ += '\n';
  out_.append(depth * 2, ' ');
}

// Separators and indentation before a value; after a key the value follows on its line.
void Writer::beforeValue() {
  // The key has already written the comma and counted the member.
  if (afterKey_) {
    afterKey_ = false;
    return;
  }
  // At top level there is no frame, so neither comma nor line break is written.
  if (stack_.empty()) return;
  auto& frame = stack_.back();
  if (frame.count++ > 0) out_ += ',';
  if (layout_ == Layout::indented) newline(stack_.size());
}

// An object must be open: the top frame is used without a check, here as in close().
void Writer::beforeKeyToken() {
  auto& frame = stack_.back();
  if (frame.count++ > 0) out_ += ',';
  if (layout_ == Layout::indented) newline(stack_.size());
}

void Writer::open(char bracket, bool object) {
  beforeValue();
  out_ += bracket;
  stack_.push_back(Frame{object});
}

void Writer::close(char bracket) {
  const bool empty = stack_.back().count == 0;
  stack_.pop_back();
  // The frame is popped first, so the bracket stands one level further out than the content. An
  // empty container stays on one line as {} or [].
  if (layout_ == Layout::indented && !empty) newline(stack_.size());
  out_ += bracket;
}

Writer& Writer::beginObject() {
  open('{', true);
  return *this;
}

Writer& Writer::endObject() {
  close('}');
  return *this;
}

Writer& Writer::beginArray() {
  open('[', false);
  return *this;
}

Writer& Writer::endArray() {
  close(']');
  return *this;
}

void Writer::keyToken(std::string_view token) {
  beforeKeyToken();
  out_ += token;
  out_ += layout_ == Layout::indented ? ": " : ":";
  afterKey_ = true;
}

Writer& Writer::key(std::string_view name) {
  std::string token;
  appendQuoted(token, name);
  keyToken(token);
  return *this;
}

void Writer::valueToken(std::string_view token) {
  beforeValue();
  out_ += token;
}

Writer& Writer::string(std::string_view text) {
  beforeValue();
  appendQuoted(out_, text);
  return *this;
}

Writer& Writer::integer(std::int64_t value) {
  valueToken(std::to_string(value));
  return *this;
}

Writer& Writer::number(double value) {
  // NaN and the infinities have no JSON form: no token is written for them, and the error kept
  // here makes finish() refuse the whole text.
  beforeValue();
  if (!appendNumber(out_, value) && !error_) {
    const char* name = std::isnan(value) ? "NaN" : (value > 0 ? "+Inf" : "-Inf");
    error_ = Error(std::string("json: unsupported value: ") + name);
  }
  return *this;
}

Writer& Writer::boolean(bool value) {
  valueToken(value ? "true" : "false");
  return *this;
}

Writer& Writer::null() {
  valueToken("null");
  return *this;
}

Writer& Writer::raw(std::string_view json) {
  // A number alone, as writeValue gives every number it writes, needs no parse to be known
  // valid: reading a large upload's route reports wrote hundreds of them.
  if (!json.empty() && scanNumber(json, 0) == json.size()) {
    valueToken(json);
    return *this;
  }
  // Checked before anything is written. The null takes the value's place, so the layout stays
  // consistent for later calls, although finish() will return the error.
  if (!parse(json)) {
    if (!error_) error_ = Error("json: raw value is not one valid JSON value");
    valueToken("null");
    return *this;
  }
  // The text is valid, so a plain walk over its tokens is enough to re-lay it out.
  std::vector<bool> expectKey;  // per open object: whether a member name comes next
  std::size_t pos = 0;
  while (pos < json.size()) {
    const char c = json[pos];
    if (isJSONSpace(c)) {
      ++pos;
      continue;
    }
    switch (c) {
      case '{':
        open('{', true);
        expectKey.push_back(true);
        ++pos;
        continue;
      case '[':
        open('[', false);
        expectKey.push_back(false);
        ++pos;
        continue;
      // The inner entry goes away with its container, so the outer one again tells whether a name
      // is due.
      case '}':
      case ']':
        close(c);
        expectKey.pop_back();
        ++pos;
        continue;
      // The comma is not copied, since the next key or value writes its own. In an object a name
      // must follow it; in an array the entry stays false.
      case ',':
        if (stack_.back().object) expectKey.back() = true;
        ++pos;
        continue;
      // Dropped as well: keyToken has written the colon, with a space in the indented layout.
      case ':':
        ++pos;
        continue;
      default:
        break;
    }
    auto end = pos + 1;
    // A backslash skips the character after it, so an escaped quote does not end the string. The
    // text has been parsed, so a closing quote is sure to come.
    if (c == '"') {
      while (json[end] != '"') end += json[end] == '\\' ? 2 : 1;
      ++end;
    } else {
      while (end < json.size() && !isJSONSpace(json[end]) && json[end] != ',' && json[end] != '}' &&
             json[end] != ']') {
        ++end;
      }
    }
    auto token = json.substr(pos, end - pos);
    // Tokens are copied byte for byte: escapes and the spelling of numbers stay as given, and only
    // the white space between tokens changes.
    if (!expectKey.empty() && expectKey.back()) {
      keyToken(token);
      expectKey.back() = false;
    } else {
      valueToken(token);
    }
    pos = end;
  }
  return *this;
}

void writeValue(Writer& writer, const Value& value) {
  switch (value.kind) {
    case Kind::null:
      writer.null();
      return;
    case Kind::boolean:
      writer.boolean(value.boolean);
      return;
    case Kind::number:
      // The source text goes out unchanged, so 1.0 stays 1.0 and a long integer loses no digits to
      // a double.
      writer.raw(value.text);
      return;
    case Kind::string:
      writer.string(value.text);
      return;
    case Kind::array:
      writer.beginArray();
      for (const auto& element : value.elements) writeValue(writer, element);
      writer.endArray();
      return;
    case Kind::object:
      writer.beginObject();
      // Members keep their stored order, and repeated names are written each time.
      for (const auto& [name, member] : value.members) {
        writer.key(name);
        writeValue(writer, member);
      }
      writer.endObject();
      return;
  }
}

// Moves the text out, so it can only be called on a writer being given up. Open containers are not
// checked for: the caller must have closed them.
Result<std::string> Writer::finish() && {
  if (error_) return fail(*error_);
  return std::move(out_);
}

}  // namespace vexal::json
