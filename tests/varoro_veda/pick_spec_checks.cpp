// The pick-spec steps, and its checks with no agent known or one offline agent, and of an
// id that is no plain id.
#include "pick_spec_checks.h"

#include <algorithm>
#include <limits>

#include "agent_fixtures.h"
#include "check.h"

namespace varoro {

// Runs the program with the given arguments in the sandbox's project directory. `where` passes the
// check's own source location on to any failure report.
CommandOutput run_pick_spec(const path& home, std::initializer_list<std::string_view> arguments,
                            std::string_view start_failure, std::source_location where) {
  Command command = live_command(home).in(project_dir(home));
  for (const std::string_view argument : arguments)
    command.args(std::string(argument));
  return run_command(command, start_failure, where);
}

// Replaces each placeholder in one left-to-right pass, and inserted values are never scanned
// again. For example, fill_in("a {x} b", {{"{x}", "1"}}) gives "a 1 b", and a value containing
// "{x}" would stay as it is. Text that matches no placeholder is copied one byte at a time.
std::string fill_in(std::string_view pattern,
                    std::initializer_list<std::pair<std::string_view, std::string_view>> values) {
  std::string filled;
  while (!pattern.empty()) {
    // The first pair whose name begins the rest of the pattern is used, so when names overlap, the
    // one earlier in the list wins.
    const auto* const value = std::find_if(values.begin(), values.end(), [&](const auto& named) {
      return pattern.starts_with(named.first);
    });
    if (value == values.end()) {
      filled.push_back(pattern.front());
      pattern.remove_prefix(1);
    } else {
      filled.append(value->second);
      pattern.remove_prefix(value->first.size());
    }
  }
  return filled;
}

void expect_exit_zero(const CommandOutput& output, std::string_view message,
                      std::source_location where) {
  // Returning early keeps stderr undecoded on the passing path.
  if (output.code() == 0)
    return;
  // The message gets {stderr} filled in with the decoded stderr, so a failure shows what the
  // program said.
  expect_equal(output.code(), 0, fill_in(message, {{"{stderr}", output.stderr_text().view()}}),
               where);
}

// Returns the parsed document or a one-line error. White space around the text is trimmed first,
// so the byte offsets in these errors count from the trimmed text.
std::variant<nlohmann::json, std::string> parse_document(std::string_view text) {
  const std::string_view trimmed = trim_white_space(text);
  // The reader would skip a leading byte-order mark; it is not white space, so it is refused.
  if (trimmed.starts_with("\xEF\xBB\xBF")) {
    // The check runs after trimming, so a mark that follows leading white space is refused too.
    return std::string("parse error at byte 0: a byte-order mark (U+FEFF) is not JSON");
  }
  // The reader takes a NUL for the end of its input and would accept whatever follows it.
  if (const size_t nul = trimmed.find('\0'); nul != std::string_view::npos)
    return "parse error at byte " + std::to_string(nul) + ": a NUL byte (U+0000) is not JSON";
  // Rendering a document for a report recurses once per level; a bound keeps a hostile
  // document from taking the whole suite down with it.
  struct TooDeep {};
  constexpr int kMaxDepth = 512;
  // The parser calls this for each event along with the current nesting depth. Returning true
  // keeps every value. Throwing when an object or array starts at the bound aborts the parse, and
  // TooDeep is caught below.
  const auto limit_depth = [](int depth, nlohmann::json::parse_event_t event, nlohmann::json&) {
    if (depth >= kMaxDepth && (event == nlohmann::json::parse_event_t::object_start ||
                               event == nlohmann::json::parse_event_t::array_start)) {
      throw TooDeep{};
    }
    return true;
  };
  try {
    // The iterator form parses exactly the trimmed bytes and takes the depth callback as its third
    // argument.
    return nlohmann::json::parse(trimmed.begin(), trimmed.end(), limit_depth);
  } catch (const TooDeep&) {
    return std::string("document nested deeper than 512 levels");
  } catch (const nlohmann::json::exception& error) {
    // The parser quotes the bytes it stopped at, which may end inside a character.
    return std::string(decode_lossy(error.what()).view());
  }
}

nlohmann::json read_document(const CommandOutput& output, std::string_view message,
                             std::source_location where) {
  const DecodedText text = output.stdout_text();
  std::variant<nlohmann::json, std::string> parsed = parse_document(text.view());
  if (const std::string* error = std::get_if<std::string>(&parsed)) {
    // Stops the check when stdout is not JSON, with the message filled in with the parse error and
    // the decoded stdout.
    stop(fill_in(message, {{"{error}", *error}, {"{stdout}", text.view()}}), where);
  }
  // Moving out of the variant avoids copying the whole document.
  return std::move(std::get<nlohmann::json>(parsed));
}

std::string render_json(const nlohmann::json& value) {
  // Renders in compact form (indent -1) and keeps non-ASCII characters as they are. Invalid UTF-8
  // in strings is replaced instead of making dump throw, so rendering for a report never fails.
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// A missing key and a non-object value both yield one shared null, so lookups can be chained
// without checks. For example, field(element(options, 0), "label") on empty options gives null,
// and the caller's expectation then fails.
const nlohmann::json& field(const nlohmann::json& value, std::string_view key) {
  static const nlohmann::json missing;
  if (!value.is_object())
    return missing;
  const auto found = value.find(key);
  return found == value.end() ? missing : *found;
}

const nlohmann::json& element(const nlohmann::json& value, size_t index) {
  static const nlohmann::json missing;
  // Likewise, a non-array or an index past the end gives the shared null.
  return value.is_array() && index < value.size() ? value[index] : missing;
}

bool has_key(const nlohmann::json& document, std::string_view key) {
  return document.is_object() && document.contains(key);
}

void expect_text(const nlohmann::json& value, std::string_view expected, std::string_view message,
                 std::source_location where) {
  // Only a string equal to `expected` passes. Both sides are reported as JSON, so the number 3 and
  // the string "3" are told apart.
  if (value.is_string() && value.get_ref<const std::string&>() == expected)
    return;
  stop_not_equal(message, render_json(value), render_json(std::string(expected)), where);
}

const nlohmann::json& expect_options(const nlohmann::json& document, std::source_location where) {
  const nlohmann::json& options = field(document, "options");
  // A missing options field is the null from field, which is not an array, so it stops here too.
  if (!options.is_array())
    stop("options array", where);
  return options;
}

void expect_count(const nlohmann::json& options, int32_t expected, std::string_view message,
                  std::source_location where) {
  // The size is clamped to the int32 range, so a huge array compares as INT32_MAX and never wraps
  // to a negative count.
  const size_t largest = std::numeric_limits<int32_t>::max();
  expect_equal(static_cast<int32_t>(std::min(options.size(), largest)), expected, message, where);
}

const std::string& expect_description(const nlohmann::json& options, size_t index,
                                      std::source_location where) {
  const nlohmann::json& description = field(element(options, index), "description");
  if (!description.is_string()) {
    // The value is rendered into the message, so a missing description shows up as null.
    stop("options[" + std::to_string(index) + "].description should be a string; got " +
             render_json(description),
         where);
  }
  return description.get_ref<const std::string&>();
}

namespace {

// With an empty project directory and no registry, pick-spec must print a prompt-new document. It
// must list three options, the first labelled repo-bug-handler.
VARORO_CHECK(pick_spec_zero_agents_emits_prompt_new) {
  const Sandbox sandbox = make_sandbox();
  make_directories(project_dir(sandbox.home()));
  const CommandOutput output = run_pick_spec(sandbox.home(), {"pick-spec"}, "pick-spec failed");
  expect_exit_zero(output, "pick-spec should exit 0; stderr={stderr}");
  const nlohmann::json document = read_document(output, "invalid JSON: {error} — stdout: {stdout}");
  expect_text(field(document, "kind"), "prompt-new");
  const nlohmann::json& options = expect_options(document);
  expect_count(options, 3, "prompt-new surfaces top-3 starters");
  expect_text(field(element(options, 0), "label"), "repo-bug-handler");
}

VARORO_CHECK(pick_spec_one_offline_agent_emits_auto) {
  const Sandbox sandbox = make_sandbox();
  // With the one-agent registry laid out, pick-spec must pick that agent by itself, with the id
  // doyle.
  lay_out_registry(sandbox.home(), kOneAgentRegistry);
  const CommandOutput output = run_pick_spec(sandbox.home(), {"pick-spec"}, "pick-spec failed");
  expect_exit_zero(output);
  const nlohmann::json document = read_document(output, "valid JSON on auto: {error}");
  expect_text(field(document, "kind"), "auto");
  expect_text(field(document, "id"), "doyle");
}

VARORO_CHECK(pick_spec_resolve_invalid_id_returns_error) {
  const Sandbox sandbox = make_sandbox();
  make_directories(project_dir(sandbox.home()));
  // The id climbs out of its directory. The program must still exit 0 and report the problem
  // through an error field in its resolve document.
  const CommandOutput output = run_pick_spec(
      sandbox.home(), {"pick-spec", "--resolve", "../etc/passwd"}, "pick-spec --resolve failed");
  expect_exit_zero(output);
  const nlohmann::json document = read_document(output, "valid JSON on resolve: {error}");
  expect_text(field(document, "kind"), "resolve");
  // Any string in error passes; its wording is not checked.
  if (!field(document, "error").is_string()) {
    stop("invalid id should set error field; got " + render_json(document));
  }
}

}  // namespace
}  // namespace varoro
