// The reading of golden exit codes: Unicode White_Space trimmed from both ends of UTF-8 text,
// then the strict signed 32-bit decimal parse, each against a plain restatement of its rule.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "text.h"

namespace {

void require(bool holds) {
  if (!holds)
    std::abort();
}

struct CodePoint {
  char32_t value;
  size_t offset;
  size_t length;
};

// Valid UTF-8 taken apart into code points, by the bit layout of each lead byte.
std::vector<CodePoint> code_points(std::string_view text) {
  std::vector<CodePoint> points;
  for (size_t at = 0; at < text.size();) {
    const auto lead = static_cast<unsigned char>(text[at]);
    const size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    char32_t value = length == 1 ? lead : lead & (0xFF >> (length + 1));
    for (size_t i = 1; i < length; ++i)
      value = value << 6 | (static_cast<unsigned char>(text[at + i]) & 0x3F);
    points.push_back({value, at, length});
    at += length;
  }
  return points;
}

// The White_Space property of the Unicode character database.
bool is_white_space(char32_t c) {
  constexpr char32_t kRanges[][2] = {
      {0x09, 0x0D},     {0x20, 0x20},     {0x85, 0x85},     {0xA0, 0xA0},     {0x1680, 0x1680},
      {0x2000, 0x200A}, {0x2028, 0x2029}, {0x202F, 0x202F}, {0x205F, 0x205F}, {0x3000, 0x3000}};
  return std::ranges::any_of(kRanges,
                             [c](const auto& range) { return c >= range[0] && c <= range[1]; });
}

std::string_view reference_trim(std::string_view text) {
  const std::vector<CodePoint> points = code_points(text);
  size_t first = 0;
  while (first < points.size() && is_white_space(points[first].value))
    ++first;
  size_t last = points.size();
  while (last > first && is_white_space(points[last - 1].value))
    --last;
  if (first == last)
    return text.substr(text.size());
  return text.substr(points[first].offset,
                     points[last - 1].offset + points[last - 1].length - points[first].offset);
}

// Digits read left to right: the first digit that is no digit, or that takes the magnitude
// past the bound of its sign, decides the error. Magnitudes are compared as digit strings.
varoro::ParsedInt reference_parse(std::string_view text) {
  if (text.empty())
    return {std::nullopt, "cannot parse an integer from empty text"};
  const bool negative = text.front() == '-';
  std::string_view digits = text;
  if (text.front() == '+' || text.front() == '-')
    digits.remove_prefix(1);
  const std::string invalid = "invalid digit found in \"" + std::string(text) + "\"";
  if (digits.empty())
    return {std::nullopt, invalid};
  const std::string_view bound = negative ? "2147483648" : "2147483647";
  std::string magnitude;
  for (const char c : digits) {
    if (c < '0' || c > '9')
      return {std::nullopt, invalid};
    if (magnitude.empty() && c == '0')
      continue;
    magnitude.push_back(c);
    if (magnitude.size() > bound.size() ||
        (magnitude.size() == bound.size() && magnitude > bound)) {
      return {std::nullopt, negative ? "number too small to fit in a signed 32-bit integer"
                                     : "number too large to fit in a signed 32-bit integer"};
    }
  }
  if (magnitude.empty())
    return {0, {}};
  return {
      static_cast<int32_t>(std::strtoll(((negative ? "-" : "") + magnitude).c_str(), nullptr, 10)),
      {}};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // A golden file that is not UTF-8 is refused before it is trimmed.
  if (!varoro::is_valid_utf8(text))
    return 0;

  const std::string_view trimmed = varoro::trim_white_space(text);
  const std::string_view expected_trim = reference_trim(text);
  require(trimmed == expected_trim);
  require(trimmed.empty() || trimmed.data() == expected_trim.data());

  const varoro::ParsedInt parsed = varoro::parse_int32(trimmed);
  const varoro::ParsedInt expected = reference_parse(trimmed);
  require(parsed.value == expected.value);
  require(parsed.error == expected.error);
  require(parsed.value.has_value() == parsed.error.empty());
  if (parsed.value) {
    // Without a '+' and leading zeros, the text is the value as std::to_string writes it.
    std::string_view digits = trimmed;
    const bool negative = digits.front() == '-';
    if (digits.front() == '+' || negative)
      digits.remove_prefix(1);
    while (digits.size() > 1 && digits.front() == '0')
      digits.remove_prefix(1);
    const bool zero = digits == "0";
    require(std::to_string(*parsed.value) == (negative && !zero ? "-" : "") + std::string(digits));
  }
  return 0;
}
