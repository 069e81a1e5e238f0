#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vexal {

inline constexpr char32_t kReplacementCharacter = 0xFFFD;

// Decodes the code point at the start of `text`. A byte that does not begin a valid UTF-8
// sequence (overlong forms and surrogates included) decodes as U+FFFD of length one.
struct DecodedCodePoint {
  char32_t value;
  std::size_t length;
};
DecodedCodePoint decodeUTF8(std::string_view text);

void appendUTF8(std::string& out, char32_t codePoint);

// How many code points `text` holds, each invalid byte counting as one.
std::size_t codePointCount(std::string_view text);

// The text with every invalid byte replaced by U+FFFD.
std::string toValidUTF8(std::string_view text);

// The first `limit` code points of `text`, invalid bytes becoming U+FFFD first.
std::string limitCodePoints(std::string_view text, std::size_t limit);

// White space as Unicode defines it (the Pattern of Go's unicode.IsSpace).
bool isUnicodeSpace(char32_t codePoint);

// `text` without Unicode white space at either end; invalid bytes are left as they are.
std::string_view trimSpace(std::string_view text);

// The fields of `text` separated by runs of Unicode white space.
std::vector<std::string_view> splitFields(std::string_view text);

// `value` in fixed-point notation with `decimals` decimals, as printf's %.*f writes it: a
// value halfway between two results rounds to the even one. Every figure that the window
// and the command-line program show goes through here, so that a cell and its tooltip
// never disagree.
std::string fixedPoint(double value, int decimals);

// Protocol texts, where digits and letter case are ASCII's alone.
inline bool isASCIIDigit(char c) {
  return c >= '0' && c <= '9';
}
// The value of a hexadecimal digit, or -1.
int hexDigitValue(char c);
std::string asciiLower(std::string_view text);

}  // namespace vexal
