#include "text.h"

#include <cstring>

namespace varoro {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the well-formed sequence at `pos`, or 0 with `subpart` set to the length of
// the maximal ill-formed subpart there (at least 1), following the WHATWG decoder.
size_t sequence_length(std::string_view bytes, size_t pos, size_t& subpart) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(bytes[i]); };
  const unsigned char lead = byte(pos);
  size_t needed = 0;
  unsigned char lower = 0x80;
  unsigned char upper = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    needed = 1;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    needed = 2;
    if (lead == 0xE0)
      lower = 0xA0;
    if (lead == 0xED)
      upper = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    needed = 3;
    if (lead == 0xF0)
      lower = 0x90;
    if (lead == 0xF4)
      upper = 0x8F;
  } else {
    subpart = 1;
    return 0;
  }
  for (size_t i = 1; i <= needed; ++i) {
    if (pos + i >= bytes.size() || byte(pos + i) < lower || byte(pos + i) > upper) {
      subpart = i;
      return 0;
    }
    lower = 0x80;
    upper = 0xBF;
  }
  return needed + 1;
}

constexpr uint64_t kHighBits = 0x8080808080808080ULL;

uint64_t word_at(const char* p) {
  uint64_t word;
  std::memcpy(&word, p, sizeof word);
  return word;
}

// How many whole words of plain ASCII `bytes` starts with, in bytes: checked four words at a
// time while they last, then one; the caller looks at what follows byte by byte.
size_t ascii_words(std::string_view bytes) {
  const char* p = bytes.data();
  size_t pos = 0;
  while (pos + 32 <= bytes.size() && ((word_at(p + pos) | word_at(p + pos + 8) |
                                       word_at(p + pos + 16) | word_at(p + pos + 24)) &
                                      kHighBits) == 0) {
    pos += 32;
  }
  while (pos + 8 <= bytes.size() && (word_at(p + pos) & kHighBits) == 0)
    pos += 8;
  return pos;
}

// Decodes one code point of valid UTF-8 starting at `pos`; returns its length.
size_t decode_at(std::string_view text, size_t pos, char32_t& code_point) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(pos);
  if (lead < 0x80) {
    code_point = lead;
    return 1;
  }
  const size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
  code_point = lead & (0x7F >> length);
  for (size_t i = 1; i < length; ++i)
    code_point = (code_point << 6) | (byte(pos + i) & 0x3F);
  return length;
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

}  // namespace

size_t valid_utf8_prefix(std::string_view bytes) {
  size_t pos = 0;
  while (pos < bytes.size()) {
    pos += ascii_words(bytes.substr(pos));
    if (pos == bytes.size())
      break;
    if (static_cast<unsigned char>(bytes[pos]) < 0x80) {
      ++pos;
      continue;
    }
    size_t subpart = 0;
    const size_t length = sequence_length(bytes, pos, subpart);
    if (length == 0)
      return pos;
    pos += length;
  }
  return pos;
}

size_t utf8_cut_before(std::string_view bytes, size_t at) {
  // A sequence is at most four bytes: when `at` and the three before it all continue one,
  // whatever sequence they belong to began before them and ends before `at`.
  for (size_t back = 0; back <= 3 && back <= at; ++back) {
    if ((static_cast<unsigned char>(bytes[at - back]) & 0xC0) != 0x80)
      return at - back;
  }
  return at;
}

DecodedText decode_lossy(std::string_view bytes) {
  size_t valid = valid_utf8_prefix(bytes);
  if (valid == bytes.size())
    return DecodedText(bytes);
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 8);
  size_t pos = 0;
  while (valid < bytes.size()) {
    out.append(bytes.substr(pos, valid - pos));
    size_t subpart = 0;
    sequence_length(bytes, valid, subpart);
    out.append(kReplacement);
    pos = valid + subpart;
    valid = pos + valid_utf8_prefix(bytes.substr(pos));
  }
  out.append(bytes.substr(pos));
  return DecodedText(std::move(out));
}

std::string_view trim_white_space(std::string_view text) {
  while (!text.empty()) {
    char32_t c = 0;
    const size_t length = decode_at(text, 0, c);
    if (!is_white_space(c))
      break;
    text.remove_prefix(length);
  }
  while (!text.empty()) {
    size_t start = text.size() - 1;
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80)
      --start;
    char32_t c = 0;
    decode_at(text, start, c);
    if (!is_white_space(c))
      break;
    text = text.substr(0, start);
  }
  return text;
}

ParsedInt parse_int32(std::string_view text) {
  if (text.empty())
    return {std::nullopt, "cannot parse an integer from empty text"};
  const bool negative = text.front() == '-';
  std::string_view digits = text;
  if (text.front() == '+' || text.front() == '-')
    digits.remove_prefix(1);
  if (digits.empty())
    return {std::nullopt, "invalid digit found in \"" + std::string(text) + "\""};
  // Accumulate towards the sign so that -2147483648 is reachable.
  int64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') {
      return {std::nullopt, "invalid digit found in \"" + std::string(text) + "\""};
    }
    value = value * 10 + (negative ? -(c - '0') : (c - '0'));
    if (value > INT32_MAX)
      return {std::nullopt, "number too large to fit in a signed 32-bit integer"};
    if (value < INT32_MIN)
      return {std::nullopt, "number too small to fit in a signed 32-bit integer"};
  }
  return {static_cast<int32_t>(value), {}};
}

}  // namespace varoro
