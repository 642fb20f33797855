// Text rules shared by the checks: lenient UTF-8 decoding of captured streams, Unicode
// White_Space trimming, and the strict decimal parse of golden exit codes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace varoro {

/// UTF-8 text decoded from bytes; borrows the bytes when they were already valid.
class DecodedText {
 public:
  explicit DecodedText(std::string_view borrowed) : text_(borrowed) {}
  explicit DecodedText(std::string owned) : text_(std::move(owned)) {}

  /// The decoded characters; valid while the source bytes (when borrowed) live.
  std::string_view view() const {
    return std::visit([](const auto& text) { return std::string_view(text); }, text_);
  }
  /// True when decoding replaced nothing and the source bytes are used in place.
  bool borrowed() const { return std::holds_alternative<std::string_view>(text_); }

 private:
  std::variant<std::string_view, std::string> text_;
};

/// Length of the longest valid UTF-8 prefix of `bytes`.
size_t valid_utf8_prefix(std::string_view bytes);

/// True when `bytes` is well-formed UTF-8 throughout.
inline bool is_valid_utf8(std::string_view bytes) {
  return valid_utf8_prefix(bytes) == bytes.size();
}

/// A position at or just before `at` (at most three bytes) that cuts no UTF-8 sequence,
/// well-formed or not, so that decoding the two sides apart gives what decoding the whole
/// does. `at` must be within `bytes`.
size_t utf8_cut_before(std::string_view bytes, size_t at);

/// Decodes `bytes` as UTF-8, replacing each maximal ill-formed subpart with one U+FFFD.
DecodedText decode_lossy(std::string_view bytes);

/// `text` (valid UTF-8) without Unicode White_Space characters at either end.
std::string_view trim_white_space(std::string_view text);

/// The outcome of a strict signed 32-bit decimal parse: the value, or why there is none.
struct ParsedInt {
  std::optional<int32_t> value;
  std::string error;
};

/// Parses an optional single sign and one or more ASCII digits, nothing else, into int32.
ParsedInt parse_int32(std::string_view text);

}  // namespace varoro
