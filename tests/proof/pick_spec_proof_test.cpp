// The pick-spec checks, each seen to fail with its exact message.
#include <gtest/gtest.h>

#include <cstdio>

#include "misbehaviour.h"
#include "proof.h"
#include "text.h"

namespace varoro::proof {
namespace {

using nlohmann::json;

// One pick-spec check as a fault reaches it: the run it answers, and which check that run is.
struct Target {
  // The name of the check whose outcome is read for each fault.
  std::string check;
  // The command line the fault's rule answers.
  std::vector<std::string> arguments;
  // fault_zarn conditions on the check's fixture, so that the other checks of the same
  // arguments still reach the bundled zarn.
  json fixture;
  // The checks to run. Two checks lay out the very same files; each leaves the other out.
  std::vector<std::string> selection;
};

// These paths are used only in fixture conditions, written with `$HOME` and `$KIV_HOME` as the
// rules write them.
const std::string kRegistry = "$HOME/repo/.claude/LIVE_AGENT_IDS.json";
const std::string kPresence = "$KIV_HOME/zarnery/doyle";

// Zero agents is told apart by the absence of the registry file.
const Target kPromptNew = {"pick_spec_zero_agents_emits_prompt_new",
                           {"live", "pick-spec"},
                           {{"unless_exists", kRegistry}},
                           {}};
// kAuto and kPick share the same fixture (registry present, presence file absent), so each
// selection skips the other check, keeping a fault from reaching both.
const Target kAuto = {"pick_spec_one_offline_agent_emits_auto",
                      {"live", "pick-spec"},
                      {{"if_exists", kRegistry}, {"unless_exists", kPresence}},
                      {"--skip", "pick_spec_three_offline_agents_emits_pick_sorted_by_recency"}};
// Resolve has arguments of its own, so it needs no condition; the empty object adds nothing when
// merged.
const Target kResolve = {"pick_spec_resolve_invalid_id_returns_error",
                         {"live", "pick-spec", "--resolve", "../etc/passwd"},
                         json::object(),
                         {}};
// All-live is told apart by the presence file alone.
const Target kAllLive = {"pick_spec_all_online_agents_emits_all_live",
                         {"live", "pick-spec"},
                         {{"if_exists", kPresence}},
                         {}};
const Target kPick = {"pick_spec_three_offline_agents_emits_pick_sorted_by_recency",
                      {"live", "pick-spec"},
                      {{"if_exists", kRegistry}, {"unless_exists", kPresence}},
                      {"--skip", "pick_spec_one_offline_agent_emits_auto"}};

struct Case {
  std::string what;
  json reply;           // fault_zarn's reply to the target's run
  std::string message;  // "(passed)" where the difference must go unnoticed
};

// For each case, the target's fixture keys are merged into the reply with `update`, which
// overwrites any key the reply already has. For example, `prints(x)` aimed at kAuto becomes
// `{stdout, stderr, exit, if_exists: registry, unless_exists: presence}`. All faults then run
// under the target's selection.
void expect_cases(const Target& target, const std::vector<Case>& cases) {
  std::vector<Fault> faults;
  for (const Case& c : cases) {
    json reply = c.reply;
    reply.update(target.fixture);
    faults.push_back(
        {c.what, json::array({rule(target.arguments, reply)}), target.check, c.message});
  }
  expect_faults(faults, target.selection);
}

// Builds a full reply with stderr empty and exit 0 unless a case asks otherwise; the exit cases
// pass stderr so that the check's message can be seen quoting it.
json prints(std::string stdout_text, int exit_code = 0, std::string stderr_text = "") {
  return {
      {"stdout", std::move(stdout_text)}, {"stderr", std::move(stderr_text)}, {"exit", exit_code}};
}

// Writes each byte as two lower-case hex digits, so `'A'` becomes `41`. This carries stdout bytes
// that are not UTF-8, which nlohmann's `dump` rejects by default. The cast to unsigned char keeps
// a byte like 0x80 from printing as a sign-extended int, which the three-byte buffer would cut to
// its first two digits.
std::string hex(std::string_view bytes) {
  std::string digits;
  for (const char c : bytes) {
    char pair[3];
    (void)std::snprintf(pair, sizeof pair, "%02x", static_cast<unsigned char>(c));
    digits += pair;
  }
  return digits;
}

// What the parser says about the text it is given once trimmed, made text as the checks make it.
std::string parser_says(std::string_view trimmed) {
  // The expected messages get the library's exact wording this way instead of copying it. Text
  // that parses comes back as `(parsed ...)` with the compact dump; for example, `parser_says("")`
  // gives the library's error for empty input.
  try {
    return "(parsed " + json::parse(trimmed.begin(), trimmed.end()).dump() + ")";
  } catch (const json::exception& error) {
    // The error text can include bytes read from the input, so it is decoded lossily before it is
    // compared.
    return std::string(decode_lossy(error.what()).view());
  }
}

// nlohmann objects keep their keys sorted, so the dump puts `description` before `label`.
std::string option(std::string_view label, std::string_view description) {
  return json{{"label", label}, {"description", description}}.dump();
}

// A document of `kind` with `options`, then `more` members as written.
std::string document(std::string_view kind, const std::vector<std::string>& options,
                     std::string_view more = "") {
  // Items are joined with bare commas and placed as written, so cases can pass raw JSON such as
  // `{}` or `7`. For example, `document("pick", {"1","2"}, ",\"x\":1")` gives
  // `{"kind":"pick","options":[1,2],"x":1}`; `more` must bring its own leading comma.
  std::string listed;
  for (const std::string& item : options)
    listed += (listed.empty() ? "" : ",") + item;
  return R"({"kind":")" + std::string(kind) + R"(","options":[)" + listed + "]" +
         std::string(more) + "}";
}

// Builds the text of a failed equality: an optional message line, then the two values. For
// example, `equality("", "0", "3")` gives `"  actual: 0\nexpected: 3"`.
std::string equality(std::string_view message, std::string_view actual, std::string_view expected) {
  return (message.empty() ? "" : std::string(message) + "\n") + "  actual: " + std::string(actual) +
         "\nexpected: " + std::string(expected);
}

// Stdout must hold exactly one JSON document after trimming. Blank lines and U+00A0 are trimmed,
// but U+200B is not, and a second value or a log line makes the parse fail with the whole
// untrimmed stdout quoted.
TEST(PickSpecProof, ZeroAgentsReadsExactlyOneDocumentAndQuotesStdoutWhenItCannot) {
  const std::string starters = document(
      "prompt-new", {option("repo-bug-handler", "Fix bugs"), option("feature-builder", "Build"),
                     option("docs-keeper", "Document")});
  // The message pairs the parser's verdict on the trimmed text with the untrimmed stdout after ` —
  // stdout: `.
  const auto invalid = [](std::string_view trimmed, std::string_view whole) {
    return "invalid JSON: " + parser_says(trimmed) + " — stdout: " + std::string(whole);
  };
  // U+200B survives trimming, so the parser sees it as the first character.
  const std::string zero_width = "\u200B" + starters + "\n";
  const std::string count = "prompt-new surfaces top-3 starters";
  // Only the first label is checked, and the count must be 3. A top-level array reads `kind` as
  // null, and a NUL is reported at its byte offset, which equals `starters.size()`. The exit
  // status is compared before stdout is read, and death by a signal shows as `kSignalledExitCode`.
  expect_cases(
      kPromptNew,
      {
          {"only the first label is read; an addendum is welcome",
           prints(document("prompt-new", {option("repo-bug-handler", ""), "{}", "7"},
                           R"(,"body_addendum":"Pick one")")),
           "(passed)"},
          {"blank lines around", prints("\n\n" + starters + "\n\n"), "(passed)"},
          {"no-break spaces around", prints("\u00A0" + starters + "\u00A0\n"), "(passed)"},
          {"a zero-width space before", prints(zero_width),
           invalid("\u200B" + starters, zero_width)},
          {"a second JSON value", prints(starters + "\n{}\n"),
           invalid(starters + "\n{}", starters + "\n{}\n")},
          {"a log line after", prints(starters + "\nready\n"),
           invalid(starters + "\nready", starters + "\nready\n")},
          {"a NUL and a log line after", prints(starters + '\0' + "ready\n"),
           "invalid JSON: parse error at byte " + std::to_string(starters.size()) +
               ": a NUL byte (U+0000) is not JSON — stdout: " + starters + '\0' + "ready\n"},
          {"empty stdout", prints(""), invalid("", "")},
          {"a top-level array", prints("[" + starters + "]"),
           equality("", "null", "\"prompt-new\"")},
          {"kind in another case", prints(document("Prompt-New", {"1", "2", "3"})),
           equality("", "\"Prompt-New\"", "\"prompt-new\"")},
          {"kind with a trailing blank", prints(document("prompt-new ", {"1", "2", "3"})),
           equality("", "\"prompt-new \"", "\"prompt-new\"")},
          {"options absent", prints(R"({"kind":"prompt-new"})"), "options array"},
          {"options null", prints(R"({"kind":"prompt-new","options":null})"), "options array"},
          {"options an object",
           prints(R"({"kind":"prompt-new","options":{"0":{"label":"repo-bug-handler"}}})"),
           "options array"},
          {"no options", prints(document("prompt-new", {})), equality(count, "0", "3")},
          {"four options",
           prints(document("prompt-new", {option("repo-bug-handler", ""), "{}", "{}", "{}"})),
           equality(count, "4", "3")},
          {"repo-bug-handler second",
           prints(document("prompt-new",
                           {option("docs-keeper", ""), option("repo-bug-handler", ""), "{}"})),
           equality("", "\"docs-keeper\"", "\"repo-bug-handler\"")},
          {"a byte that is not UTF-8 in the label",
           {{"stdout_hex",
             hex(document("prompt-new", {"{\"label\":\"repo-bug-handler\xFF\"}", "{}", "{}"}))}},
           equality("", "\"repo-bug-handler\uFFFD\"", "\"repo-bug-handler\"")},
          {"exit 1 quoting stderr", prints(starters, 1, "registry locked\n"),
           equality("pick-spec should exit 0; stderr=registry locked\n", "1", "0")},
          {"the exit code is read before stdout", prints("not JSON", 3),
           equality("pick-spec should exit 0; stderr=", "3", "0")},
          {"killed by a signal",
           {{"signal", 9}},
           equality("pick-spec should exit 0; stderr=", std::to_string(fault::kSignalledExitCode),
                    "0")},
      });
}

// A byte-order mark before the document gets its own message at byte 0, but one after it falls to
// the parser's text. The id is compared as JSON, so `7`, a capital letter or an absent id (null)
// fail. Exit 2 fails with a bare equality carrying no stderr, unlike the zero-agent check.
TEST(PickSpecProof, OneOfflineAgentNeedsAutoForDoyle) {
  const std::string chosen = R"({"kind":"auto","id":"doyle","last_active":"2026-05-10T14:00:00Z"})";
  // Unlike zero agents, this message quotes only the parser's verdict, not stdout.
  const auto invalid = [](std::string_view trimmed) {
    return "valid JSON on auto: " + parser_says(trimmed);
  };
  expect_cases(
      kAuto,
      {
          {"the document", prints(chosen + "\n"), "(passed)"},
          {"a byte-order mark before it", prints("\uFEFF" + chosen + "\n"),
           "valid JSON on auto: parse error at byte 0: a byte-order mark (U+FEFF) is not JSON"},
          {"a byte-order mark after it", prints(chosen + "\uFEFF\n"), invalid(chosen + "\uFEFF")},
          {"a log line before it", prints("loading registry\n" + chosen),
           invalid("loading registry\n" + chosen)},
          {"the id as a number", prints(R"({"kind":"auto","id":7})"),
           equality("", "7", "\"doyle\"")},
          {"the id capitalised", prints(R"({"kind":"auto","id":"Doyle"})"),
           equality("", "\"Doyle\"", "\"doyle\"")},
          {"the id absent", prints(R"({"kind":"auto"})"), equality("", "null", "\"doyle\"")},
          {"a pick of one", prints(document("pick", {option("doyle", "1 day ago")})),
           equality("", "\"pick\"", "\"auto\"")},
          {"exit 2", prints(chosen, 2, "boom\n"), equality("", "2", "0")},
      });
}

// `error` must be a string, and an empty one passes. Null, a number, a list or no `error` at all
// fail, quoting the whole document.
TEST(PickSpecProof, ResolveOfAPathNeedsAnErrorText) {
  const auto refused = [](std::string_view error) {
    return R"({"kind":"resolve","id":"../etc/passwd")" + std::string(error) + "}";
  };
  // The quoted document is re-serialized with sorted keys, so `{"kind","id","error"}` as printed
  // comes back as `{"error":...,"id":...,"kind":"resolve"}`.
  const auto got = [](std::string_view sorted) {
    return "invalid id should set error field; got " + std::string(sorted);
  };
  expect_cases(kResolve,
               {
                   {"an error text", prints(refused(R"(,"error":"invalid id")")), "(passed)"},
                   {"an empty error text", prints(refused(R"(,"error":"")")), "(passed)"},
                   {"error null", prints(refused(R"(,"error":null)")),
                    got(R"({"error":null,"id":"../etc/passwd","kind":"resolve"})")},
                   {"error absent, the id resolved", prints(refused(R"(,"live":false)")),
                    got(R"({"id":"../etc/passwd","kind":"resolve","live":false})")},
                   {"error a number", prints(refused(R"(,"error":1)")),
                    got(R"({"error":1,"id":"../etc/passwd","kind":"resolve"})")},
                   {"error a list", prints(refused(R"(,"error":["no"])")),
                    got(R"({"error":["no"],"id":"../etc/passwd","kind":"resolve"})")},
                   {"kind capitalised", prints(R"({"kind":"Resolve","error":"x"})"),
                    equality("", "\"Resolve\"", "\"resolve\"")},
                   {"exit 1 with a correct document",
                    prints(refused(R"(,"error":"invalid id")"), 1), equality("", "1", "0")},
                   {"empty stdout", prints(""), "valid JSON on resolve: " + parser_says("")},
               });
}

// There must be exactly one option, whose label equals the Fork prefix plus the id. Its
// description must be a string starting with `live (`, and exactly that prefix passes. A capital
// L, a leading blank or a missing blank fail, with the description quoted.
TEST(PickSpecProof, EveryAgentLiveNeedsOneForkOptionDescribedLiveAndNoAddendum) {
  const auto live = [](std::string_view label, std::string_view description,
                       std::string_view more = "") {
    return document("all-live", {option(label, description)}, more);
  };
  const std::string fork = "Fork doyle";
  // Any text after the `live (` prefix is accepted, as the exactly-the-prefix case shows.
  const std::string since = "live (pid 1, since 2026-05-10T14:00:00Z)";
  const auto label = [](std::string_view actual) {
    return equality("D-08 prefix convention", actual, "\"Fork doyle\"");
  };
  // A missing description is reported as null, the same as an explicit null.
  const std::string not_text = "options[0].description should be a string; got ";
  // `body_addendum` at the document level fails even when null, while one inside the option
  // passes. A second document fails the parse with the joined text quoted.
  expect_cases(
      kAllLive,
      {
          {"the document", prints(live(fork, since) + "\n"), "(passed)"},
          {"a description of exactly the prefix", prints(live(fork, "live (")), "(passed)"},
          {"an addendum inside the option",
           prints(
               document("all-live",
                        {R"({"label":"Fork doyle","description":"live (","body_addendum":"x"})"})),
           "(passed)"},
          {"an auto answer", prints(R"({"kind":"auto","id":"doyle"})"),
           equality("every known agent online → all-live", "\"auto\"", "\"all-live\"")},
          {"fork in lower case", prints(live("fork doyle", since)), label("\"fork doyle\"")},
          {"a colon after Fork", prints(live("Fork: doyle", since)), label("\"Fork: doyle\"")},
          {"a trailing blank", prints(live("Fork doyle ", since)), label("\"Fork doyle \"")},
          {"the bare id", prints(live("doyle", since)), label("\"doyle\"")},
          {"Live capitalised", prints(live(fork, "Live (pid 1)")), "description: Live (pid 1)"},
          {"a blank before live", prints(live(fork, " live (pid 1)")),
           "description:  live (pid 1)"},
          {"no blank before the parenthesis", prints(live(fork, "live(pid 1)")),
           "description: live(pid 1)"},
          {"description null",
           prints(document("all-live", {R"({"label":"Fork doyle","description":null})"})),
           not_text + "null"},
          {"description a number",
           prints(document("all-live", {R"({"label":"Fork doyle","description":1})"})),
           not_text + "1"},
          {"description absent", prints(document("all-live", {R"({"label":"Fork doyle"})"})),
           not_text + "null"},
          {"two options",
           prints(document("all-live", {option(fork, since), option("Fork todlando", since)})),
           equality("", "2", "1")},
          {"options absent", prints(R"({"kind":"all-live"})"), "options array"},
          {"an addendum of null", prints(live(fork, since, R"(,"body_addendum":null)")),
           "D-06: no body_addendum"},
          {"an addendum text", prints(live(fork, since, R"(,"body_addendum":"Fork one")")),
           "D-06: no body_addendum"},
          {"exit 1 quoting stderr", prints(live(fork, since), 1, "presence unreadable\n"),
           equality("pick-spec should exit 0; stderr=presence unreadable\n", "1", "0")},
          {"a second document", prints(live(fork, since) + live(fork, since)),
           "valid JSON on all-live: " + parser_says(live(fork, since) + live(fork, since))},
      });
}

// Order by recency is checked position by position. Registry order fails at the first option, the
// older two swapped fail at the second, and a repeated id fails at the third. Fork-style labels
// fail at the first, since bare ids are expected.
TEST(PickSpecProof, ThreeOfflineAgentsNeedTheMostRecentFirstEachDescribedByAge) {
  const auto pick = [](const std::vector<std::string>& options) {
    return document("pick", options);
  };
  const auto by_age = [&](std::string_view first, std::string_view second, std::string_view third) {
    return pick(
        {option(first, "3 hours ago"), option(second, "1 day ago"), option(third, "5 days ago")});
  };
  // Only the first option's description is read, so the others go without one.
  const auto first_is = [&](std::string first) {
    return pick({std::move(first), R"({"label":"todlando"})", R"({"label":"deployah"})"});
  };
  const auto described = [&](std::string_view description) {
    return first_is(option("doyle", description));
  };
  const std::string sorted = by_age("doyle", "todlando", "deployah");
  const std::string not_text = "options[0].description should be a string; got ";
  // The description is quoted raw, so the newline in that expected message is the one the agent
  // printed. A full stop, a trailing newline or a capital A all fail the ` ago` ending.
  const std::string end = "description should end with ' ago': ";
  // A description of just ` ago` passes, so nothing is required before the suffix. Exactly three
  // options must be present, and a log line before the document fails the parse.
  expect_cases(
      kPick,
      {
          {"the document", prints(sorted), "(passed)"},
          {"a description of exactly the suffix", prints(described(" ago")), "(passed)"},
          {"registry order", prints(by_age("deployah", "doyle", "todlando")),
           equality("", "\"deployah\"", "\"doyle\"")},
          {"the older two swapped", prints(by_age("doyle", "deployah", "todlando")),
           equality("", "\"deployah\"", "\"todlando\"")},
          {"the last one repeated", prints(by_age("doyle", "todlando", "doyle")),
           equality("", "\"doyle\"", "\"deployah\"")},
          {"fork labels", prints(by_age("Fork doyle", "Fork todlando", "Fork deployah")),
           equality("", "\"Fork doyle\"", "\"doyle\"")},
          {"a full stop after ago", prints(described("3 hours ago.")), end + "3 hours ago."},
          {"a newline after ago", prints(described("3 hours ago\n")), end + "3 hours ago\n"},
          {"Ago capitalised", prints(described("3 hours Ago")), end + "3 hours Ago"},
          {"description null", prints(first_is(R"({"label":"doyle","description":null})")),
           not_text + "null"},
          {"description a number", prints(first_is(R"({"label":"doyle","description":3})")),
           not_text + "3"},
          {"description absent", prints(first_is(R"({"label":"doyle"})")), not_text + "null"},
          {"two options",
           prints(pick({option("doyle", "3 hours ago"), option("todlando", "1 day ago")})),
           equality("", "2", "3")},
          {"options null", prints(R"({"kind":"pick","options":null})"), "options array"},
          {"an all-live answer",
           prints(document("all-live", {option("Fork doyle", "live (pid 1)")})),
           equality("", "\"all-live\"", "\"pick\"")},
          {"a log line before it", prints("3 agents\n" + sorted),
           "valid JSON on pick: " + parser_says("3 agents\n" + sorted)},
      });
}

}  // namespace
}  // namespace varoro::proof
