/*
 * Converts between UTF-8 and 16-bit code units held in wchar_t, and between UTF-8 strings and
 * filesystem paths. to_wide decodes a code point at a time with decode_one and splits those above
 * U+FFFF into surrogate pairs; to_utf8 joins a high unit with a following low one and encodes
 * every other unit, lone surrogates included, with append_utf8. Since decode_one accepts encoded
 * surrogates, a lone surrogate that to_utf8 writes comes back as the same unit.
 */
#include "wide_text.h"

#include <cstdint>

namespace varoro {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// The code point at the front of `text` and its length in bytes; U+FFFD and one byte for a
// byte that starts no sequence. Surrogates are taken, so that what to_utf8 wrote comes back.
std::pair<char32_t, size_t> decode_one(std::string_view text) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80)
    return {lead, 1};
  // Each lead range sets the sequence length, the payload bits kept from the lead, and the
  // smallest code point that length may encode, so overlong forms are caught after decoding.
  size_t length = 0;
  char32_t point = 0;
  char32_t minimum = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, point = lead & 0x1Fu, minimum = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, point = lead & 0x0Fu, minimum = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, point = lead & 0x07u, minimum = 0x10000;
  } else {
    // Continuation bytes and leads 0x80 to 0xC1 or 0xF5 to 0xFF cost one byte each, so a run of n
    // such bytes gives n replacements.
    return {kReplacement, 1};
  }
  // With too few bytes left only the lead is consumed; without this check the loop below would
  // read past the end.
  if (text.size() < length)
    return {kReplacement, 1};
  for (size_t i = 1; i < length; ++i) {
    // On a bad continuation only the lead is dropped; the byte that broke the sequence is decoded
    // afresh by the next call.
    if ((byte(i) & 0xC0u) != 0x80)
      return {kReplacement, 1};
    point = (point << 6) | (byte(i) & 0x3Fu);
  }
  // E0 80 AF decodes to 0x2F, below the 0x800 minimum, so it is rejected as overlong; F4 90 80 80
  // gives 0x110000, above the limit.
  if (point < minimum || point > 0x10FFFF)
    return {kReplacement, 1};
  return {point, length};
}

// Picks one to four bytes by range; to_utf8, its only caller, passes at most 0x10000 + 0xFFFFF =
// 0x10FFFF.
void append_utf8(std::string& out, char32_t point) {
  if (point < 0x80) {
    out.push_back(static_cast<char>(point));
  } else if (point < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (point >> 6)));
    out.push_back(static_cast<char>(0x80 | (point & 0x3F)));
  } else if (point < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (point >> 12)));
    out.push_back(static_cast<char>(0x80 | ((point >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (point & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (point >> 18)));
    out.push_back(static_cast<char>(0x80 | ((point >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((point >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (point & 0x3F)));
  }
}

bool is_high_surrogate(char32_t unit) {
  return unit >= 0xD800 && unit <= 0xDBFF;
}

bool is_low_surrogate(char32_t unit) {
  return unit >= 0xDC00 && unit <= 0xDFFF;
}

}  // namespace

std::wstring to_wide(std::string_view text) {
  std::wstring wide;
  // Never more units than bytes: a four-byte sequence gives two units and shorter ones give one.
  wide.reserve(text.size());
  while (!text.empty()) {
    const auto [point, length] = decode_one(text);
    text.remove_prefix(length);
    // U+1F600 minus 0x10000 is 0xF600; its top ten bits 0x3D give the high unit 0xD83D and its low
    // ten bits 0x200 give the low unit 0xDE00.
    if (point < 0x10000) {
      wide.push_back(static_cast<wchar_t>(point));
    } else {
      wide.push_back(static_cast<wchar_t>(0xD800 + ((point - 0x10000) >> 10)));
      wide.push_back(static_cast<wchar_t>(0xDC00 + ((point - 0x10000) & 0x3FF)));
    }
  }
  return wide;
}

std::string to_utf8(std::wstring_view text) {
  std::string out;
  // One unit yields up to three bytes and a pair four, so this is only a lower bound.
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // Going through uint16_t keeps each unit to 16 bits whatever the width of wchar_t.
    const auto unit = static_cast<char32_t>(static_cast<uint16_t>(text[i]));
    if (is_high_surrogate(unit) && i + 1 < text.size()) {
      const auto next = static_cast<char32_t>(static_cast<uint16_t>(text[i + 1]));
      if (is_low_surrogate(next)) {
        // 0xD83D and 0xDE00 rebuild 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        append_utf8(out, 0x10000 + ((unit - 0xD800) << 10) + (next - 0xDC00));
        ++i;
        continue;
      }
    }
    // A high surrogate with nothing or a non-low unit after it, and a low surrogate on its own,
    // are written as three-byte sequences rather than replaced.
    append_utf8(out, unit);
  }
  return out;
}

// The path is built from the wide units that to_wide produces.
std::filesystem::path utf8_path(std::string_view text) {
  return to_wide(text);
}

// The path's native form is read as wide units and encoded back to UTF-8.
std::string path_utf8(const std::filesystem::path& file) {
  return to_utf8(file.native());
}

}  // namespace varoro
