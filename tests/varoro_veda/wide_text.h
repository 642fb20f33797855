// Text across the UTF-8 / UTF-16 boundary of the Windows API, losslessly both ways: a UTF-16
// string that is not valid (a lone surrogate, as Windows file names may hold) goes to UTF-8
// with that surrogate encoded as a code point of its own, and comes back unchanged.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace varoro {

/// UTF-16 of the UTF-8 `text`; a byte that starts no valid sequence becomes U+FFFD.
std::wstring to_wide(std::string_view text);

/// UTF-8 of the UTF-16 `text`; a lone surrogate is encoded as its own three bytes.
std::string to_utf8(std::wstring_view text);

/// `text` as a path, and a path as UTF-8 text, through the conversions above.
std::filesystem::path utf8_path(std::string_view text);
std::string path_utf8(const std::filesystem::path& file);

}  // namespace varoro
