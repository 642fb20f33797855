/*
 * Checks whether an id is plain enough to name a file inside a folder, and escapes arbitrary bytes
 * for messages. id_error runs its checks in a fixed order (empty, length, characters, leading dot,
 * then "..") and reports only the first one that fails. Each refusal quotes the id through
 * printable, so control bytes in it reach the message escaped.
 */
#include "ids.h"

#include <algorithm>
#include <string_view>

namespace zarn {

namespace {

bool is_id_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_' || c == '.';
}

bool is_printable(char c) {
  return c >= 0x20 && c < 0x7f;
}

std::string hex_digits(char c) {
  constexpr std::string_view kDigits = "0123456789ABCDEF";
  const auto byte = static_cast<unsigned char>(c);
  // High nibble first, then low; e.g. 0xC3 gives "C3".
  return {kDigits[byte >> 4], kDigits[byte & 0xF]};
}

std::string describe_char(char c) {
  if (is_printable(c)) {
    return std::string("'") + c + "'";
  }
  return "byte 0x" + hex_digits(c);
}

}  // namespace

std::optional<std::string> id_error(std::string_view id) {
  const auto refuse = [id](const std::string& reason) {
    return "invalid id '" + printable(id) + "': " + reason;
  };
  if (id.empty()) {
    return refuse("it is empty");
  }
  if (id.size() > kMaxIdLength) {
    return refuse("it is longer than " + std::to_string(kMaxIdLength) + " characters");
  }
  // The character check comes before the dot checks, so "../etc" is refused for its '/' rather
  // than for its dots.
  const auto* const bad = std::find_if_not(id.begin(), id.end(), is_id_char);
  if (bad != id.end()) {
    return refuse(describe_char(*bad) +
                  " is not allowed (use ASCII letters, digits, '-', '_' and '.')");
  }
  if (id.front() == '.') {
    return refuse("it starts with '.'");
  }
  if (id.find("..") != std::string_view::npos) {
    return refuse("it contains '..'");
  }
  return std::nullopt;
}

std::string printable(std::string_view text) {
  std::string shown;
  for (const char c : text) {
    if (is_printable(c)) {
      shown += c;
    } else {
      shown += "\\x" + hex_digits(c);
    }
  }
  return shown;
}

}  // namespace zarn
