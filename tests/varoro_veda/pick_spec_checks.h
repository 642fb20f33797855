// The steps pick-spec checks share: running it in the project directory, reading the one
// JSON document it prints, and the expectations on that document.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <source_location>
#include <string>
#include <string_view>
#include <variant>

#include "kit.h"

namespace varoro {

/// Runs `zarn live <arguments>` in the project directory of `home`; stops with
/// "`start_failure`: <error>" when it cannot start.
CommandOutput run_pick_spec(const path& home, std::initializer_list<std::string_view> arguments,
                            std::string_view start_failure,
                            std::source_location where = std::source_location::current());

/// `pattern` with each "{name}" of `values` replaced by its value, in one pass, so that a
/// value is never searched for names itself.
std::string fill_in(std::string_view pattern,
                    std::initializer_list<std::pair<std::string_view, std::string_view>> values);

/// Passes when the run exited 0; otherwise stops with an equality report under `message`,
/// in which "{stderr}" stands for the whole decoded stderr.
void expect_exit_zero(const CommandOutput& output, std::string_view message = {},
                      std::source_location where = std::source_location::current());

/// The one JSON document of `text` once Unicode White_Space is trimmed from both ends, or the
/// parser's description of why there is none.
std::variant<nlohmann::json, std::string> parse_document(std::string_view text);

/// The document pick-spec printed; otherwise stops with `message`, in which "{error}" stands
/// for the parser's description and "{stdout}" for the whole decoded stdout.
nlohmann::json read_document(const CommandOutput& output, std::string_view message,
                             std::source_location where = std::source_location::current());

/// `value` as one line of JSON; text that is not UTF-8 is replaced, never refused.
std::string render_json(const nlohmann::json& value);

/// The member `key` of `value`; JSON null when `value` is no object or lacks it.
const nlohmann::json& field(const nlohmann::json& value, std::string_view key);

/// The element at `index` of `value`; JSON null when `value` is no array or is shorter.
const nlohmann::json& element(const nlohmann::json& value, size_t index);

/// True when `document` is an object holding `key`, whatever its value (null included).
bool has_key(const nlohmann::json& document, std::string_view key);

/// Passes when `value` is a JSON string of exactly `expected`'s characters; otherwise stops
/// with an equality report of both rendered as JSON.
void expect_text(const nlohmann::json& value, std::string_view expected,
                 std::string_view message = {},
                 std::source_location where = std::source_location::current());

/// The "options" array of `document`; otherwise stops with "options array".
const nlohmann::json& expect_options(const nlohmann::json& document,
                                     std::source_location where = std::source_location::current());

/// Passes when `options` holds `expected` elements; otherwise stops with an equality report.
void expect_count(const nlohmann::json& options, int32_t expected, std::string_view message = {},
                  std::source_location where = std::source_location::current());

/// The "description" of element `index` of `options` when it is a JSON string; otherwise
/// stops with "options[<index>].description should be a string; got <value as JSON>".
const std::string& expect_description(const nlohmann::json& options, size_t index,
                                      std::source_location where = std::source_location::current());

}  // namespace varoro
