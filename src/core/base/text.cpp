/*
 * Reads and writes UTF-8 and builds the program's basic text operations on it. Counting, limiting,
 * trimming and splitting all step through the bytes with decodeUTF8, which consumes at least one
 * byte even on bad input, so their loops end. The string_view results of trimming and splitting
 * point into the caller's text and are valid only as long as it is. Nothing here keeps state
 * between calls.
 */
#include "base/text.h"

#include <cstdio>

namespace vexal {

// `text` must not be empty, because the lead byte is read before any length check; the loops in
// this file test for that first.
DecodedCodePoint decodeUTF8(std::string_view text) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const DecodedCodePoint invalid{kReplacementCharacter, 1};
  const unsigned char lead = byte(0);
  if (lead < 0x80) return {lead, 1};

  std::size_t length = 0;
  char32_t value = 0;
  unsigned char low = 0x80, high = 0xBF;  // the range the second byte must lie in
  // 0xC0 and 0xC1 are left out because they could only start overlong forms of ASCII.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    value = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    value = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;   // overlong
    if (lead == 0xED) high = 0x9F;  // surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    value = lead & 0x07;
    if (lead == 0xF0) low = 0x90;   // overlong
    if (lead == 0xF4) high = 0x8F;  // above U+10FFFF
  } else {
    return invalid;
  }
  // A sequence cut off by the end of the text gives up only its first byte, so the caller resumes
  // at the next one.
  if (text.size() < length) return invalid;
  for (std::size_t i = 1; i < length; ++i) {
    const unsigned char next = byte(i);
    if (i == 1 ? (next < low || next > high) : (next < 0x80 || next > 0xBF)) return invalid;
    // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC, the euro
    // sign.
    value = (value << 6) | (next & 0x3F);
  }
  return {value, length};
}

std::size_t codePointCount(std::string_view text) {
  std::size_t count = 0;
  while (!text.empty()) {
    text.remove_prefix(decodeUTF8(text).length);
    ++count;
  }
  return count;
}

void appendUTF8(std::string& out, char32_t cp) {
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = kReplacementCharacter;
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    // For example, U+00E9 gives C3 (0xC0 | 3) and then A9 (0x80 | 0x29).
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::string toValidUTF8(std::string_view text) {
  // A text never has more code points than bytes, so this limit cuts nothing.
  return limitCodePoints(text, text.size());
}

std::string limitCodePoints(std::string_view text, std::size_t limit) {
  std::string out;
  out.reserve(text.size() < limit * 4 ? text.size() : limit * 4);
  for (std::size_t kept = 0; !text.empty() && kept < limit; ++kept) {
    auto [cp, length] = decodeUTF8(text);
    // The length tells a bad byte from a genuine U+FFFD, which decodes with length three and is
    // copied as it stands.
    if (cp == kReplacementCharacter && length == 1) {
      appendUTF8(out, cp);
    } else {
      out.append(text.substr(0, length));
    }
    text.remove_prefix(length);
  }
  return out;
}

bool isUnicodeSpace(char32_t cp) {
  switch (cp) {
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case ' ':
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return cp >= 0x2000 && cp <= 0x200A;
  }
}

namespace {

// The length of the white-space code point that ends `text`, or 0.
std::size_t trailingSpaceLength(std::string_view text) {
  // Tries ever longer tails until one decodes as a whole. For U+3000 (E3 80 80) the tails 80 and
  // 80 80 are passed over and the third matches.
  for (std::size_t length = 1; length <= 4 && length <= text.size(); ++length) {
    auto tail = text.substr(text.size() - length);
    auto decoded = decodeUTF8(tail);
    // A bad byte also decodes with length one, so a tail of one byte counts only when it is ASCII.
    const bool valid = length > 1 || static_cast<unsigned char>(tail[0]) < 0x80;
    if (valid && decoded.length == length) return isUnicodeSpace(decoded.value) ? length : 0;
  }
  return 0;
}

}  // namespace

std::string_view trimSpace(std::string_view text) {
  while (!text.empty()) {
    auto decoded = decodeUTF8(text);
    // Bad bytes decode as U+FFFD, which is not white space, so trimming stops at them.
    if (!isUnicodeSpace(decoded.value)) break;
    text.remove_prefix(decoded.length);
  }
  while (auto length = trailingSpaceLength(text)) text.remove_suffix(length);
  return text;
}

std::vector<std::string_view> splitFields(std::string_view text) {
  std::vector<std::string_view> fields;
  std::size_t start = 0, position = 0;
  bool inField = false;
  while (position < text.size()) {
    auto decoded = decodeUTF8(text.substr(position));
    const bool space = isUnicodeSpace(decoded.value);
    // A field is stored when the space after it is met, so runs of spaces yield no empty fields.
    if (space && inField) fields.push_back(text.substr(start, position - start));
    if (!space && !inField) start = position;
    inField = !space;
    position += decoded.length;
  }
  // Text that ends inside a field has no space to close it.
  if (inField) fields.push_back(text.substr(start));
  return fields;
}

int hexDigitValue(char c) {
  if (isASCIIDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Sized by a first pass: a fixed buffer would cut an absurd value's digits.
std::string fixedPoint(double value, int decimals) {
  const int length = std::snprintf(nullptr, 0, "%.*f", decimals, value);
  if (length < 0) return {};
  std::string text(static_cast<std::size_t>(length), '\0');
  // The extra byte is for the terminating null, which lands on the string's own terminator.
  std::snprintf(text.data(), text.size() + 1, "%.*f", decimals, value);
  return text;
}

std::string asciiLower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    // Bytes of multi-byte sequences lie outside A to Z and stay unchanged.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace vexal
