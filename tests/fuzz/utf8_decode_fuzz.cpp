// Lossy UTF-8 decoding against a plain statement of the rule: the byte-at-a-time decoder of
// the WHATWG Encoding Standard, which gives one U+FFFD for each maximal ill-formed subpart.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "text.h"

namespace {

void require(bool holds) {
  if (!holds)
    std::abort();
}

// Encodes one code point in UTF-8 by its range: 1 byte below 0x80, 2 below 0x800, 3 below 0x10000,
// else 4.
std::string encode(char32_t c) {
  std::string out;
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | c >> 6));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | c >> 12));
    out.push_back(static_cast<char>(0x80 | (c >> 6 & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | c >> 18));
    out.push_back(static_cast<char>(0x80 | (c >> 12 & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c >> 6 & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
  return out;
}

struct Decoded {
  std::string text;
  size_t first_error;  // offset of the first ill-formed subpart; the input size when none
};

// A lead byte sets how many continuation bytes follow and the range the next one must fall in. Any
// byte outside that range ends the sequence with one U+FFFD.
Decoded reference_decode(std::string_view bytes) {
  constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  Decoded decoded{{}, bytes.size()};
  char32_t code_point = 0;
  size_t bytes_needed = 0;
  size_t bytes_seen = 0;
  size_t sequence_start = 0;
  unsigned char lower = 0x80;
  unsigned char upper = 0xBF;
  const auto error = [&](size_t at) {
    if (decoded.first_error == bytes.size())
      decoded.first_error = at;
    decoded.text.append(kReplacement);
  };
  for (size_t i = 0; i < bytes.size(); ++i) {
    const auto byte = static_cast<unsigned char>(bytes[i]);
    if (bytes_needed == 0) {
      sequence_start = i;
      if (byte <= 0x7F) {
        decoded.text.push_back(static_cast<char>(byte));
      } else if (byte >= 0xC2 && byte <= 0xDF) {
        bytes_needed = 1;
        code_point = byte & 0x1F;
      } else if (byte >= 0xE0 && byte <= 0xEF) {
        // E0 and ED narrow only the second byte: A0 or more rules out overlong forms, and 9F or
        // less rules out surrogates.
        if (byte == 0xE0)
          lower = 0xA0;
        if (byte == 0xED)
          upper = 0x9F;
        bytes_needed = 2;
        code_point = byte & 0xF;
      } else if (byte >= 0xF0 && byte <= 0xF4) {
        // Likewise F0 needs 90 or more against overlong forms, and F4 allows at most 8F to stay
        // within U+10FFFF.
        if (byte == 0xF0)
          lower = 0x90;
        if (byte == 0xF4)
          upper = 0x8F;
        bytes_needed = 3;
        code_point = byte & 0x7;
      } else {
        // C0, C1, F5 to FF and a stray continuation byte are each one error on their own.
        error(i);
      }
      continue;
    }
    if (byte < lower || byte > upper) {
      // The subpart ends before this byte, which starts afresh.
      code_point = 0;
      bytes_needed = 0;
      bytes_seen = 0;
      lower = 0x80;
      upper = 0xBF;
      error(sequence_start);
      // Stepping back makes the loop read this byte again as a new lead: E2 28 gives one U+FFFD
      // for E2, then "(".
      --i;
      continue;
    }
    // After the first continuation byte, any later one may be 80 to BF.
    lower = 0x80;
    upper = 0xBF;
    code_point = code_point << 6 | (byte & 0x3F);
    if (++bytes_seen == bytes_needed) {
      decoded.text += encode(code_point);
      code_point = 0;
      bytes_needed = 0;
      bytes_seen = 0;
    }
  }
  // A sequence cut off by the end of the input gives one more U+FFFD, at its start.
  if (bytes_needed != 0)
    error(sequence_start);
  return decoded;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const Decoded expected = reference_decode(bytes);
  const bool valid = expected.first_error == bytes.size();

  // valid_utf8_prefix must stop exactly where the first ill-formed subpart starts, or at the size
  // when there is none.
  require(varoro::valid_utf8_prefix(bytes) == expected.first_error);
  require(varoro::is_valid_utf8(bytes) == valid);

  const varoro::DecodedText decoded = varoro::decode_lossy(bytes);
  require(decoded.view() == expected.text);
  // Valid input, and only valid input, comes back borrowed, pointing into the input's own bytes.
  require(decoded.borrowed() == valid);
  if (decoded.borrowed())
    require(decoded.view().data() == bytes.data());

  // What comes out is well-formed, and decoding it again changes nothing.
  require(reference_decode(decoded.view()).first_error == decoded.view().size());
  require(varoro::is_valid_utf8(decoded.view()));
  require(varoro::decode_lossy(decoded.view()).borrowed());
  return 0;
}
