// What a check is, how it registers itself beside its code, and how it stops with a message.
#pragma once

#include <cstdint>
#include <exception>
#include <source_location>
#include <string>
#include <string_view>
#include <vector>

namespace varoro {

/// The harness's category for a check; every check of this suite drives a program from outside.
enum class CheckKind { unit, integration };

/// One registry entry: plain data plus the function that runs the check.
struct CheckEntry {
  std::string_view name;
  void (*run)();
  bool ignored;
  bool should_fail;
  CheckKind kind;
  std::source_location where;
};

/// Thrown by `stop`: the check ends here and the harness reports `message()`.
class CheckFailure : public std::exception {
 public:
  CheckFailure(std::string message, std::source_location where)
      : message_(std::move(message)), where_(where) {}

  const std::string& message() const { return message_; }
  /// Hands the message over, so that a large report is not copied.
  std::string take_message() { return std::move(message_); }
  const std::source_location& where() const { return where_; }
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  std::string message_;
  std::source_location where_;
};

/// Stops the calling check with `message`, reported at `where`.
[[noreturn]] void stop(std::string message,
                       std::source_location where = std::source_location::current());

/// Stops with an equality report: `message` (when not empty), then both rendered values.
[[noreturn]] void stop_not_equal(std::string_view message, std::string_view actual,
                                 std::string_view expected, std::source_location where);

/// Passes when `actual == expected`; otherwise stops with an equality report.
void expect_equal(int32_t actual, int32_t expected, std::string_view message = {},
                  std::source_location where = std::source_location::current());

/// Passes when the two byte strings are identical; otherwise stops showing both, escaped,
/// with their lengths and the offset of the first byte that differs.
void expect_equal_bytes(std::string_view actual, std::string_view expected,
                        std::string_view message = {},
                        std::source_location where = std::source_location::current());

/// Passes when `text` holds `needle`; otherwise stops with "`message`, got: `text`".
void expect_contains(std::string_view text, std::string_view needle, std::string_view message,
                     std::source_location where = std::source_location::current());

/// `bytes` as a double-quoted line: printable UTF-8 as is, other bytes as escapes.
std::string render_bytes(std::string_view bytes);

/// Adds a check to the registry; used through VARORO_CHECK at namespace scope.
struct CheckRegistration {
  CheckRegistration(std::string_view name, void (*run)(),
                    std::source_location where = std::source_location::current());
};

/// Every registered check, in ascending byte order of the names.
std::vector<CheckEntry> registry();

/// One line naming a check name that `checks` hold twice, with both places; empty when
/// every name is unique.
std::string duplicate_name(const std::vector<CheckEntry>& checks);

}  // namespace varoro

/// Defines and registers a check: `VARORO_CHECK(name) { ...body... }`.
// The argument is a name, never an expression, so it cannot take parentheses.
// NOLINTBEGIN(bugprone-macro-parentheses)
#define VARORO_CHECK(check_name)                                                                \
  static void check_name();                                                                     \
  static const ::varoro::CheckRegistration check_name##_registration(#check_name, &check_name); \
  static void check_name()
// NOLINTEND(bugprone-macro-parentheses)
