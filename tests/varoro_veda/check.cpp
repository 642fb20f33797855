/*
 * Implements the check harness's failure reports and its registry. Every failing expectation
 * builds a report and throws CheckFailure with the caller's source_location for the harness to
 * catch; render_bytes escapes byte strings for those reports. CheckRegistration objects,
 * constructed during static initialisation, append to one function-local vector, which registry()
 * copies and sorts by name and duplicate_name scans for clashes.
 */
#include "check.h"

#include <algorithm>

#include "text.h"

namespace varoro {

namespace {

// Filled during static initialisation, one entry per translation unit's registrations,
// and only read afterwards.
std::vector<CheckEntry>& registered_checks() {
  // A function-local static exists before any registration constructor uses it, whatever order
  // static initialisation takes across translation units.
  static std::vector<CheckEntry> checks;
  return checks;
}

}  // namespace

void stop(std::string message, std::source_location where) {
  throw CheckFailure(std::move(message), where);
}

void stop_not_equal(std::string_view message, std::string_view actual, std::string_view expected,
                    std::source_location where) {
  std::string report;
  // The message line is left out when empty, so the report then starts at "  actual:". The labels
  // are padded to one width so the two values line up.
  if (!message.empty()) {
    report.append(message);
    report.push_back('\n');
  }
  report.append("  actual: ").append(actual).append("\nexpected: ").append(expected);
  throw CheckFailure(std::move(report), where);
}

void expect_equal(int32_t actual, int32_t expected, std::string_view message,
                  std::source_location where) {
  if (actual != expected) {
    stop_not_equal(message, std::to_string(actual), std::to_string(expected), where);
  }
}

void expect_equal_bytes(std::string_view actual, std::string_view expected,
                        std::string_view message, std::source_location where) {
  if (actual == expected)
    return;
  const auto sized = [](std::string_view bytes) {
    return render_bytes(bytes) + " (" + std::to_string(bytes.size()) + " bytes)";
  };
  // offset counts the shared leading bytes and stops at the shorter length when one string is a
  // prefix of the other; "a\r\n" against "a\n" gives 1.
  size_t offset = 0;
  while (offset < actual.size() && offset < expected.size() && actual[offset] == expected[offset])
    ++offset;
  std::string report;
  if (!message.empty())
    report.append(message).push_back('\n');
  report.append("  actual: ").append(sized(actual));
  report.append("\nexpected: ").append(sized(expected));
  report.append("\nfirst difference at byte offset ").append(std::to_string(offset));
  throw CheckFailure(std::move(report), where);
}

void expect_contains(std::string_view text, std::string_view needle, std::string_view message,
                     std::source_location where) {
  // An empty needle is found at 0 in any text, so it always passes.
  if (text.find(needle) == std::string_view::npos) {
    std::string report(message);
    // The text is appended as is, without render_bytes, so control bytes in it reach the report
    // raw.
    report.append(", got: ").append(text);
    throw CheckFailure(std::move(report), where);
  }
}

std::string render_bytes(std::string_view bytes) {
  std::string out;
  // Reserves room for the two quotes and an unescaped copy; each escape grows the string past
  // that.
  out.reserve(bytes.size() + 2);
  out.push_back('"');
  const auto escape_hex = [&out](unsigned char byte) {
    constexpr std::string_view kDigits = "0123456789ABCDEF";
    out.append("\\x").push_back(kDigits[byte >> 4]);
    out.push_back(kDigits[byte & 0xF]);
  };
  size_t pos = 0;
  while (pos < bytes.size()) {
    // Within the prefix that valid_utf8_prefix accepts, bytes of 0x80 and above pass through
    // unchanged, as the é does in the tests. Only ASCII controls, DEL, the double quote and the
    // backslash are escaped.
    const size_t valid_end = pos + valid_utf8_prefix(bytes.substr(pos));
    // Runs of bytes that need no escape go in with one append.
    size_t run = pos;
    for (size_t i = pos; i < valid_end; ++i) {
      const auto c = static_cast<unsigned char>(bytes[i]);
      if (c >= 0x20 && c != 0x7F && c != '"' && c != '\\')
        continue;
      // Flushes the pending run of plain bytes before writing the escape, then starts the next run
      // just past this byte.
      out.append(bytes.substr(run, i - run));
      run = i + 1;
      switch (c) {
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        // Other controls and DEL become \xHH, ESC for example as \x1B.
        default:
          escape_hex(c);
      }
    }
    out.append(bytes.substr(run, valid_end - run));
    pos = valid_end;
    // The byte where the accepted prefix stopped is escaped alone as hex and the scan resumes
    // after it. Each pass therefore advances by at least one byte, and "\xFF\xFE" becomes \xFF\xFE
    // over two passes.
    if (pos < bytes.size())
      escape_hex(static_cast<unsigned char>(bytes[pos++]));
  }
  out.push_back('"');
  return out;
}

CheckRegistration::CheckRegistration(std::string_view name, void (*run)(),
                                     std::source_location where) {
  // Every registration starts as not ignored, not expected to fail, and of the integration kind.
  registered_checks().push_back(CheckEntry{name, run, false, false, CheckKind::integration, where});
}

std::vector<CheckEntry> registry() {
  // Sorts a copy, so the shared vector keeps registration order.
  std::vector<CheckEntry> checks = registered_checks();
  std::sort(checks.begin(), checks.end(),
            [](const CheckEntry& a, const CheckEntry& b) { return a.name < b.name; });
  return checks;
}

std::string duplicate_name(const std::vector<CheckEntry>& checks) {
  std::vector<const CheckEntry*> by_name;
  by_name.reserve(checks.size());
  for (const CheckEntry& entry : checks)
    by_name.push_back(&entry);
  // Sorting pointers leaves the caller's vector untouched. stable_sort keeps the input order among
  // equal names, so the report gives the earlier place first.
  std::stable_sort(by_name.begin(), by_name.end(),
                   [](const CheckEntry* a, const CheckEntry* b) { return a->name < b->name; });
  const auto place = [](const CheckEntry* entry) {
    return std::string(entry->where.file_name()) + ":" + std::to_string(entry->where.line());
  };
  // After sorting, any repeated name sits next to its twin; only the first clashing pair in name
  // order is reported.
  for (size_t i = 1; i < by_name.size(); ++i) {
    if (by_name[i - 1]->name == by_name[i]->name) {
      return "two checks are named " + std::string(by_name[i]->name) + ", at " +
             place(by_name[i - 1]) + " and " + place(by_name[i]);
    }
  }
  return {};
}

}  // namespace varoro
