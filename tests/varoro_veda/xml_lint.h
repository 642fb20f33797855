// Test support: reads the suite's XML reports with xmllint, an XML parser of its own, so that
// a report the suite wrote is judged by something other than the suite.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace varoro {

/// Why this build cannot read its reports with xmllint (a Windows build: xmllint is a Linux
/// program, and the Linux build proves the XML); empty where it can.
std::string_view xml_lint_missing();

/// What xmllint finds wrong with `file` as an XML 1.0 document; empty when it is well-formed.
std::string xml_problems(const std::filesystem::path& file);

/// The string value of the XPath `expression` in `file`, as xmllint evaluates it.
std::string xpath_text(const std::filesystem::path& file, std::string_view expression);

}  // namespace varoro
