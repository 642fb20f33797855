/*
 * Parses zarn's arguments in two levels: the top level accepts only "live" or help, and the live
 * level looks its subcommand up in one static table. parse_subcommand then walks the remaining
 * words, sorting them into options and positionals until a "--" ends the options. The same table
 * produces the usage lines, the live and per-command help, and the parsing rules, so an entry
 * added there appears in all three. Every path ends in a ParsedLine that is kRun with a filled
 * Invocation, kHelp with text, or kUsageError with the message and the matching usage line.
 */
#include "cli.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <utility>

namespace zarn {

namespace {

// name is compared exactly with the part of a word before any '='. An empty value_name makes the
// option a flag, and a flag refuses "=value".
struct OptionInfo {
  std::string_view name;        // "--all"
  std::string_view value_name;  // "<ID>"; empty for a flag
  std::string_view help;
};

struct CommandInfo {
  Command command;
  std::string_view name;
  std::string_view about;
  // parse_subcommand accepts exactly this many positionals. Fewer lists the missing placeholders
  // by name, and one more is refused at once.
  std::vector<std::string_view> args;  // placeholders, all required
  std::vector<OptionInfo> options;
};

// Built once, on the first call. The listed order is also the order of the live help's command
// list.
const std::vector<CommandInfo>& live_commands() {
  static const std::vector<CommandInfo> kCommands = {
      {Command::kList,
       "list",
       "List live agents, one per line",
       {},
       {{"--all", "", "Also list offline agents"}}},
      {Command::kListPsyches, "list-psyches", "List the agents that have a saved context", {}, {}},
      {Command::kContextSave,
       "context-save",
       "Save a context summary for an agent",
       {"<ID>", "<SUMMARY>"},
       {}},
      {Command::kPsycheDownload, "psyche-download", "Print an agent's saved context", {"<ID>"}, {}},
      {Command::kClearPsyche, "clear-psyche", "Remove an agent's saved context", {"<ID>"}, {}},
      {Command::kFork,
       "fork",
       "Copy an agent's saved context to a new agent id",
       {"<SOURCE_ID>", "<NEW_ID>"},
       {}},
      {Command::kPulseWait,
       "pulse-wait",
       "Wait one pulse period (at least 60 seconds)",
       {"<SECONDS>"},
       {}},
      {Command::kPickSpec,
       "pick-spec",
       "Print, as JSON, the agent ids to offer for this working directory",
       {},
       {{"--resolve", "<ID>", "Tell whether the registry knows <ID> and whether it is live"}}},
  };
  return kCommands;
}

constexpr std::string_view kTopUsage = "zarn <COMMAND>";
constexpr std::string_view kLiveUsage = "zarn live <COMMAND>";
constexpr std::string_view kLiveAbout = "Manage live agents and their saved psyche contexts";
constexpr std::string_view kHelpLine = "  -h, --help  Print help\n";

bool is_help(std::string_view word) {
  return word == "-h" || word == "--help";
}

// "-x" and "--x" are options until "--"; a lone "-" is an ordinary argument.
bool looks_like_option(std::string_view word) {
  return word.size() > 1 && word[0] == '-';
}

ParsedLine help(std::string text) {
  return {ParsedLine::Kind::kHelp, {}, std::move(text)};
}

// For message "x" and usage "zarn live list" the text is "error: x\n\nUsage: zarn live list\n\nFor
// more information, try '--help'.\n".
ParsedLine usage_error(const std::string& message, std::string_view usage) {
  return {ParsedLine::Kind::kUsageError,
          {},
          "error: " + message + "\n\nUsage: " + std::string(usage) +
              "\n\nFor more information, try '--help'.\n"};
}

// "--all" or "--resolve <ID>", as usage and help show it.
std::string option_text(const OptionInfo& option) {
  std::string text(option.name);
  if (!option.value_name.empty())
    text.append(" ").append(option.value_name);
  return text;
}

// Options come before positionals, so pick-spec gives "zarn live pick-spec [--resolve <ID>]" and
// fork gives "zarn live fork <SOURCE_ID> <NEW_ID>".
std::string usage_line(const CommandInfo& info) {
  std::string line = "zarn live " + std::string(info.name);
  for (const OptionInfo& option : info.options) {
    line.append(" [").append(option_text(option)).append("]");
  }
  for (const std::string_view arg : info.args) {
    line.append(" ").append(arg);
  }
  return line;
}

// Pads but never truncates, so a text longer than width comes back whole and pushes its column
// along. For example, "list" at 17 gets 13 spaces.
std::string padded(std::string_view text, std::size_t width) {
  std::string cell(text);
  cell.resize(std::max(width, cell.size()), ' ');
  return cell;
}

std::string top_help() {
  return "Usage: " + std::string(kTopUsage) + "\n\nCommands:\n  live  " + std::string(kLiveAbout) +
         "\n\nOptions:\n" + std::string(kHelpLine) +
         "\nEnvironment:\n"
         "  KIV_HOME  data home holding contexts and presence records (default: $HOME/.kiv)\n";
}

std::string live_help() {
  std::string text =
      std::string(kLiveAbout) + "\n\nUsage: " + std::string(kLiveUsage) + "\n\nCommands:\n";
  for (const CommandInfo& info : live_commands()) {
    // Width 17 fits the longest name, "psyche-download" (15 characters), plus two spaces before
    // the description.
    text += "  " + padded(info.name, 17) + std::string(info.about) + "\n";
  }
  return text + "\nOptions:\n" + std::string(kHelpLine);
}

std::string command_help(const CommandInfo& info) {
  std::string text = std::string(info.about) + "\n\nUsage: " + usage_line(info) + "\n\nOptions:\n";
  for (const OptionInfo& option : info.options) {
    // A four-space indent places option names under the "-h, --help" text. For example, "
    // --resolve <ID>" is 18 characters, padded to 20 so its help starts in the same column as
    // "Print help".
    text += "  " + padded("    " + option_text(option), 20) + std::string(option.help) + "\n";
  }
  return text + "  " + padded("-h, --help", 20) + "Print help\n";
}

// A word where a subcommand belongs that names none.
ParsedLine not_a_subcommand(const std::string& word, std::string_view usage) {
  if (looks_like_option(word)) {
    return usage_error("unexpected argument '" + word + "' found", usage);
  }
  return usage_error("unrecognized subcommand '" + word + "'", usage);
}

// pulse-wait's <SECONDS>: a plain decimal count, so "+5", "-1" and "1e3" are refused.
ParsedLine check_period(Invocation invocation, std::string_view usage) {
  // front() exists because parse_subcommand calls this only after checking that pulse-wait's one
  // positional is present.
  const std::string& text = invocation.args.front();
  const bool digits = !text.empty() && std::all_of(text.begin(), text.end(),
                                                   [](char c) { return c >= '0' && c <= '9'; });
  std::int64_t seconds = 0;
  // The digit check runs first because from_chars on a signed type would accept a leading '-'.
  // from_chars then fails for a digit string too long for int64. Leading zeros pass, so "0090"
  // becomes 90.
  if (!digits ||
      std::from_chars(text.data(), text.data() + text.size(), seconds).ec != std::errc()) {
    return usage_error(
        "invalid value '" + text + "' for '<SECONDS>': expected a whole number of seconds", usage);
  }
  invocation.period = std::chrono::seconds(seconds);
  // A well-formed number under the minimum, such as "10" or "0", gets this message rather than
  // "invalid value".
  if (invocation.period < kMinPulsePeriod) {
    return usage_error("Minimum pulse period is " + std::to_string(kMinPulsePeriod.count()) +
                           " seconds (got " + std::to_string(seconds) + ")",
                       usage);
  }
  return {ParsedLine::Kind::kRun, std::move(invocation), {}};
}

ParsedLine parse_subcommand(const CommandInfo& info, const std::vector<std::string>& words) {
  // Built once so every error for this subcommand carries its full usage line.
  const std::string usage = usage_line(info);
  Invocation invocation;
  invocation.command = info.command;
  bool options_ended = false;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string& word = words[i];
    // Only the first "--" is consumed; any later "--" is taken as a positional.
    if (!options_ended && word == "--") {
      options_ended = true;
      continue;
    }
    if (!options_ended && looks_like_option(word)) {
      // Help returns as soon as it is reached, even after valid options, as in "list --all -h". An
      // error in an earlier word has already returned by then.
      if (is_help(word)) {
        return help(command_help(info));
      }
      // "--resolve=b" splits at the first '=' into name "--resolve" and value "b". With no '=',
      // equals is npos and substr keeps the whole word as the name.
      const std::size_t equals = word.find('=');
      const std::string_view name = std::string_view(word).substr(0, equals);
      const auto option = std::find_if(info.options.begin(), info.options.end(),
                                       [name](const OptionInfo& o) { return o.name == name; });
      if (option == info.options.end()) {
        std::string message = "unexpected argument '" + word + "' found";
        // The tip is offered only when the command takes positionals, the only case where the word
        // could have been meant as a value.
        if (!info.args.empty()) {
          message.append("\n\n  tip: to pass '").append(word).append("' as a value, use '-- ");
          message.append(word).append("'");
        }
        return usage_error(message, usage);
      }
      if (option->value_name.empty()) {
        if (equals != std::string::npos) {
          return usage_error("unexpected value '" + word.substr(equals + 1) + "' for '" +
                                 std::string(name) + "' found; no more were expected",
                             usage);
        }
        // Flags skip the repeat check below, so "--all --all" just sets the entry again.
        invocation.options[option->name] = "";
        continue;
      }
      const std::string placeholder = option_text(*option);
      // In the two-word form the next word is taken verbatim even when it starts with '-', so
      // "--resolve -ok" stores "-ok".
      if (equals == std::string::npos && i + 1 == words.size()) {
        return usage_error("a value is required for '" + placeholder + "' but none was supplied",
                           usage);
      }
      // "--resolve a --resolve=b" is refused here, whichever forms are mixed.
      if (invocation.options.contains(option->name)) {
        return usage_error("the argument '" + placeholder + "' cannot be used multiple times",
                           usage);
      }
      invocation.options[option->name] =
          equals == std::string::npos ? words[++i] : word.substr(equals + 1);
      continue;
    }
    if (invocation.args.size() == info.args.size()) {
      return usage_error("unexpected argument '" + word + "' found", usage);
    }
    invocation.args.push_back(word);
  }
  // Missing placeholders are listed in order from the first absent one. Fork with no words lists
  // both <SOURCE_ID> and <NEW_ID>.
  if (invocation.args.size() < info.args.size()) {
    std::string message = "the following required arguments were not provided:";
    for (std::size_t i = invocation.args.size(); i < info.args.size(); ++i) {
      message += "\n  " + std::string(info.args[i]);
    }
    return usage_error(message, usage);
  }
  // pulse-wait is the only command whose positional needs checking beyond its count.
  if (info.command == Command::kPulseWait) {
    return check_period(std::move(invocation), usage);
  }
  return {ParsedLine::Kind::kRun, std::move(invocation), {}};
}

}  // namespace

// Help is tested only in the first word here, so "zarn foo --help" is an unrecognized subcommand.
// Words after "live <COMMAND>" are copied into a new vector for parse_subcommand.
ParsedLine parse_command_line(const std::vector<std::string>& args) {
  if (args.empty()) {
    return usage_error("'zarn' requires a subcommand but one was not provided", kTopUsage);
  }
  if (is_help(args[0])) {
    return help(top_help());
  }
  if (args[0] != "live") {
    return not_a_subcommand(args[0], kTopUsage);
  }
  if (args.size() == 1) {
    return usage_error("'zarn live' requires a subcommand but one was not provided", kLiveUsage);
  }
  if (is_help(args[1])) {
    return help(live_help());
  }
  const auto& commands = live_commands();
  const auto info = std::find_if(commands.begin(), commands.end(),
                                 [&](const CommandInfo& c) { return c.name == args[1]; });
  if (info == commands.end()) {
    return not_a_subcommand(args[1], kLiveUsage);
  }
  return parse_subcommand(*info, std::vector<std::string>(args.begin() + 2, args.end()));
}

}  // namespace zarn
