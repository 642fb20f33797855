/*
 * Turns a run's events into one of four report formats (readable text, JSON lines, TAP and a JUnit
 * XML file) plus a tee that feeds several reporters at once. Every reporter gets started once with
 * the run's shape, ended for each check result, and finished once with the whole summary. Pretty
 * and TAP keep the round count from started to label later results, so started must come first.
 * JUnit writes nothing until finished, and builds its file from the per-check tallies alone.
 * visible_text, and xml_escape built on it, make arbitrary check output fit each text format.
 */
#include "report.h"

#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <exception>
#include <fstream>
#include <nlohmann/json.hpp>
#include <system_error>

#include "text.h"

namespace varoro {

namespace {

using Json = nlohmann::ordered_json;

// Three decimals, rounded by printf: 1.23456 becomes "1.235".
std::string seconds_text(double seconds) {
  char text[32];
  static_cast<void>(std::snprintf(text, sizeof text, "%.3f", seconds));
  return text;
}

// Any signal other than the three named ones prints its number, for example "signal 9".
std::string signal_name(int signal) {
  return signal == SIGINT    ? "SIGINT"
         : signal == SIGTERM ? "SIGTERM"
         : signal == SIGHUP  ? "SIGHUP"
                             : "signal " + std::to_string(signal);
}

std::string_view first_line(std::string_view message) {
  // find gives npos when there is no newline, and substr(0, npos) then keeps the whole message; an
  // empty message stays empty.
  return message.substr(0, message.find('\n'));
}

std::string plural(size_t count, std::string_view one, std::string_view many) {
  // plural(1, "check", "checks") gives "1 check", and 0 or 2 take the many form: "0 checks", "2
  // checks".
  return std::to_string(count) + " " + std::string(count == 1 ? one : many);
}

// `text` as valid UTF-8 that any text format can carry: bytes that are not UTF-8, control
// bytes other than newline and tab, and the non-characters U+FFFE and U+FFFF become visible
// escapes.
std::string visible_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  const auto escape = [&out](const char* format, unsigned value) {
    char escaped[12];
    static_cast<void>(std::snprintf(escaped, sizeof escaped, format, value));
    out += escaped;
  };
  size_t pos = 0;
  while (pos < text.size()) {
    // The length valid_utf8_prefix returns marks the end of a run that is copied byte by byte; the
    // byte at that end, if any, is handled after the inner loop.
    const size_t valid_end = pos + valid_utf8_prefix(text.substr(pos));
    for (; pos < valid_end; ++pos) {
      const auto c = static_cast<unsigned char>(text[pos]);
      // Only single-byte controls and DEL are escaped here, for example byte 0x1B becomes \x1B;
      // bytes from 0x80 up belong to valid multibyte sequences and pass through.
      if ((c < 0x20 && c != '\n' && c != '\t') || c == 0x7F) {
        escape("\\x%02X", c);
      } else if (c == 0xEF && pos + 2 < valid_end && text[pos + 1] == '\xBF' &&
                 (text[pos + 2] == '\xBE' || text[pos + 2] == '\xBF')) {
        escape("\\u%04X", text[pos + 2] == '\xBE' ? 0xFFFEu : 0xFFFFu);
        // Together with the loop's own increment this skips all three bytes of the non-character.
        pos += 2;
      } else {
        out.push_back(static_cast<char>(c));
      }
    }
    // Escaping exactly one byte and moving past it means progress even when the valid prefix is
    // empty: "a\xffb" gives "a", then \xFF, then "b".
    if (pos < text.size())
      escape("\\x%02X", static_cast<unsigned char>(text[pos++]));
  }
  return out;
}

// Human-readable report: one line per result as it ends, then failures, blessed files, flaky
// checks, an optional slowest list and a summary line; color wraps status words in ANSI codes.
class PrettyReporter : public Reporter {
 public:
  PrettyReporter(std::ostream& out, bool color, std::optional<size_t> durations)
      : out_(out), color_(color), durations_(durations) {}

  void started(const RunStart& start) override {
    rounds_ = start.rounds;
    // For example "running 3 checks, 2 rounds, shuffled with seed 42 (replay: --shuffle --seed
    // 42)"; rounds and seed appear only when they apply.
    out_ << "running " << plural(start.checks, "check", "checks");
    if (start.rounds > 1)
      out_ << ", " << start.rounds << " rounds";
    if (start.seed) {
      out_ << ", shuffled with seed " << *start.seed << " (replay: --shuffle --seed " << *start.seed
           << ")";
    }
    // Flushing after each line lets progress show while checks are still running.
    out_ << "\n" << std::flush;
  }

  void ended(const CheckResult& result) override {
    out_ << result.entry->name << " ... ";
    switch (result.outcome) {
      case Outcome::passed:
        out_ << paint("ok", kGreen);
        break;
      case Outcome::failed:
        out_ << paint("FAILED", kRed);
        break;
      case Outcome::interrupted:
        out_ << paint("interrupted", kYellow);
        break;
    }
    out_ << " (" << seconds_text(result.seconds) << " s";
    if (rounds_ > 1)
      out_ << ", round " << result.round;
    out_ << ")\n" << std::flush;
    // Blessed files from every result are gathered here and listed only once the run finishes.
    blessed_.insert(blessed_.end(), result.blessed_files.begin(), result.blessed_files.end());
  }

  void finished(const RunSummary& summary) override {
    print_failures(summary);
    for (size_t i = 0; i < blessed_.size(); ++i)
      out_ << (i == 0 ? "\n" : "") << "blessed " << blessed_[i] << "\n";
    print_flaky(summary);
    if (summary.interrupt_signal != 0) {
      // Checks cut short and checks never started are counted together as not finished.
      out_ << "\ninterrupted by " << signal_name(summary.interrupt_signal) << ": "
           << summary.interrupted + summary.not_run << " not finished\n";
    }
    if (durations_)
      print_slowest(summary, *durations_);
    out_ << "\nsummary: " << summary.passed << " passed, " << summary.failed << " failed";
    if (summary.not_run > 0)
      out_ << ", " << summary.not_run << " not run";
    if (summary.filtered_out > 0)
      out_ << ", " << summary.filtered_out << " skipped";
    out_ << "\n" << std::flush;
  }

 private:
  static constexpr std::string_view kGreen = "\x1b[32m";
  static constexpr std::string_view kRed = "\x1b[31m";
  static constexpr std::string_view kYellow = "\x1b[33m";

  std::string paint(const std::string& text, std::string_view color) const {
    // The reset code after the text keeps the color from running into what follows.
    return color_ ? std::string(color) + text + "\x1b[0m" : text;
  }

  void print_failures(const RunSummary& summary) {
    if (summary.failed == 0)
      return;
    out_ << "\nfailures:\n";
    // Only checks holding a first failure are listed, each with its location, message, reproduce
    // command and kept sandboxes; round details appear only when there were several rounds.
    for (const CheckTally& tally : summary.checks) {
      if (!tally.first_failure)
        continue;
      const CheckResult& failure = *tally.first_failure;
      out_ << "\n---- " << paint(std::string(tally.entry->name), kRed);
      if (rounds_ > 1)
        out_ << " (failed " << tally.failed << " of " << tally.runs() << ", first in round "
             << failure.round << ")";
      out_ << " ----\nat " << failure.location << "\n" << failure.message << "\n";
      if (!failure.reproduce.empty())
        out_ << "reproduce: " << failure.reproduce << "\n";
      for (const std::string& kept : failure.kept_sandboxes)
        out_ << "sandbox kept: " << kept << "\n";
    }
  }

  void print_flaky(const RunSummary& summary) {
    bool first = true;
    for (const CheckTally& tally : summary.checks) {
      // A flaky check lists each recorded message with its count, plus one line for any messages
      // not recorded individually; the first flag puts a single blank line before the whole
      // section.
      if (!tally.flaky())
        continue;
      out_ << (first ? "\n" : "") << paint("flaky", kYellow) << ": " << tally.entry->name
           << " failed " << tally.failed << " of " << tally.runs() << "\n";
      for (const auto& [line, count] : tally.messages)
        out_ << "  " << count << "x " << line << "\n";
      if (tally.other_messages > 0)
        out_ << "  " << tally.other_messages << "x with other messages\n";
      first = false;
    }
  }

  void print_slowest(const RunSummary& summary, size_t count) {
    std::vector<const CheckTally*> ran;
    for (const CheckTally& tally : summary.checks) {
      // Checks that never ran have no time and are left out.
      if (tally.runs() > 0)
        ran.push_back(&tally);
    }
    // stable_sort orders by slowest run, longest first, and keeps registry order among equal
    // times.
    std::stable_sort(ran.begin(), ran.end(), [](const CheckTally* a, const CheckTally* b) {
      return a->slowest > b->slowest;
    });
    // A count of 0 keeps every check, as does a count at least as large as the list; 3 out of 10
    // checks leaves the three slowest.
    if (count != 0 && count < ran.size())
      ran.resize(count);
    out_ << "\nslowest " << plural(ran.size(), "check", "checks") << ":\n";
    for (const CheckTally* tally : ran)
      out_ << "  " << seconds_text(tally->slowest) << " s  " << tally->entry->name << "\n";
  }

  std::ostream& out_;
  bool color_;
  std::optional<size_t> durations_;
  size_t rounds_ = 1;
  std::vector<std::string> blessed_;
};

// One compact JSON object per line and event; ordered_json keeps keys in the order they are
// inserted.
class JsonReporter : public Reporter {
 public:
  explicit JsonReporter(std::ostream& out) : out_(out) {}

  void started(const RunStart& start) override {
    Json event = {{"event", "started"}, {"checks", start.checks}, {"rounds", start.rounds}};
    if (start.seed)
      event["seed"] = *start.seed;
    emit(event);
  }

  void ended(const CheckResult& result) override {
    // Interrupted results produce no event of their own; they show up only in the finished event's
    // not_finished count when a signal stopped the run.
    if (result.outcome == Outcome::interrupted)
      return;
    const bool passed = result.outcome == Outcome::passed;
    Json event = {{"event", passed ? "passed" : "failed"},
                  {"name", result.entry->name},
                  {"round", result.round}};
    // Message and location are written only for failures, while kept sandboxes and blessed files
    // appear on any result that has them.
    if (!passed) {
      event["message"] = result.message;
      event["location"] = result.location;
    }
    event["seconds"] = result.seconds;
    if (!passed && !result.reproduce.empty())
      event["reproduce"] = result.reproduce;
    if (!result.kept_sandboxes.empty())
      event["sandboxes"] = result.kept_sandboxes;
    if (!result.blessed_files.empty())
      event["blessed"] = result.blessed_files;
    emit(event);
  }

  void finished(const RunSummary& summary) override {
    Json event = {{"event", "finished"},
                  {"passed", summary.passed},
                  {"failed", summary.failed},
                  {"not_run", summary.not_run},
                  {"filtered_out", summary.filtered_out},
                  {"seconds", summary.seconds}};
    if (summary.interrupt_signal != 0) {
      event["interrupted_by"] = signal_name(summary.interrupt_signal);
      event["not_finished"] = summary.interrupted + summary.not_run;
    }
    Json flaky = Json::array();
    for (const CheckTally& tally : summary.checks) {
      if (tally.flaky())
        flaky.push_back(
            {{"name", tally.entry->name}, {"failed", tally.failed}, {"runs", tally.runs()}});
    }
    if (!flaky.empty())
      event["flaky"] = std::move(flaky);
    if (!summary.harness_error.empty())
      event["harness_error"] = summary.harness_error;
    emit(event);
  }

 private:
  void emit(const Json& event) {
    // dump(-1) writes everything on one line, and the replace handler substitutes invalid UTF-8
    // with U+FFFD rather than throwing.
    out_ << event.dump(-1, ' ', false, Json::error_handler_t::replace) << "\n" << std::flush;
  }
  std::ostream& out_;
};

// Test Anything Protocol stream: each ended result becomes a numbered test point, and the plan
// 1..N comes last, once the count is known.
class TapReporter : public Reporter {
 public:
  explicit TapReporter(std::ostream& out) : out_(out) {}

  void started(const RunStart& start) override {
    rounds_ = start.rounds;
    // Version 13: nothing here needs what 14 added, and Debian 12's prove (Test::Harness
    // 3.44) refuses a stream that declares 14.
    out_ << "TAP version 13\n";
    if (start.seed)
      out_ << "# shuffled with seed " << *start.seed << "\n";
    out_ << std::flush;
  }

  void ended(const CheckResult& result) override {
    // The count is per result, not per check, so with several rounds one check yields one point
    // per round.
    ++count_;
    // Only a failure gives "not ok"; an interrupted result is "ok" marked SKIP.
    out_ << (result.outcome == Outcome::failed ? "not ok " : "ok ") << count_ << " - "
         << result.entry->name;
    if (rounds_ > 1)
      out_ << " (round " << result.round << ")";
    if (result.outcome == Outcome::interrupted)
      out_ << " # SKIP interrupted";
    out_ << "\n";
    if (result.outcome == Outcome::failed) {
      // The YAML diagnostic block sits between --- and ...; the message may span several lines, so
      // it is double-quoted, while location and reproduce are single-quoted.
      out_ << "  ---\n  message: " << double_quoted(result.message) << "\n";
      out_ << "  at: " << quoted(result.location) << "\n";
      if (!result.reproduce.empty())
        out_ << "  reproduce: " << quoted(result.reproduce) << "\n";
      out_ << "  ...\n";
    }
    out_ << std::flush;
  }

  void finished(const RunSummary& summary) override {
    // Only one bail-out or note is written: a signal ranks first, then a harness error reduced to
    // its first line, then checks left unrun.
    if (summary.interrupt_signal != 0) {
      out_ << "Bail out! interrupted by " << signal_name(summary.interrupt_signal) << "\n";
    } else if (!summary.harness_error.empty()) {
      out_ << "Bail out! " << visible_text(first_line(summary.harness_error)) << "\n";
    } else if (summary.not_run > 0) {
      out_ << "# " << summary.not_run << " not run after the first failure\n";
    }
    out_ << "1.." << count_ << "\n" << std::flush;
  }

 private:
  // A YAML double-quoted scalar on one line: prove's YAML reader takes no block scalar whose
  // first line is indented deeper than the next, as an equality report's is.
  static std::string double_quoted(std::string_view text) {
    std::string out = "\"";
    // visible_text runs first, so the only escapes left to add here are for quotes, backslashes,
    // newlines and tabs: a message "a" newline "b" becomes "a\nb" in quotes.
    for (const char c : visible_text(text)) {
      switch (c) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\t':
          out += "\\t";
          break;
        default:
          out.push_back(c);
      }
    }
    return out + "\"";
  }

  // A YAML single-quoted scalar.
  static std::string quoted(std::string_view text) {
    std::string out = "'";
    // In a single-quoted YAML scalar, doubling the quote is the only escape: it's becomes 'it''s'.
    for (const char c : visible_text(text)) {
      out.push_back(c);
      if (c == '\'')
        out.push_back('\'');
    }
    return out + "'";
  }

  std::ostream& out_;
  size_t rounds_ = 1;
  size_t count_ = 0;
};

// One testcase per check with its rounds folded in: CI tools key test cases by class and
// name and show a repeated name as one test overwritten or as confusing duplicates, and a
// file that grows with every round would defeat the flat memory of a long repeat.
class JunitReporter : public Reporter {
 public:
  // Owns the stream that make_junit_reporter opened, and keeps the path only for error messages.
  JunitReporter(std::ofstream file, std::string path)
      : file_(std::move(file)), path_(std::move(path)) {}

  void started(const RunStart& start) override {
    rounds_ = start.rounds;
    // The suite timestamp is the run's start time in UTC, written without a zone suffix.
    const std::time_t at = std::chrono::system_clock::to_time_t(start.at);
    std::tm utc{};
    if (gmtime_r(&at, &utc) == nullptr)
      utc = {};
    char text[32];
    if (std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc) == 0)
      text[0] = '\0';
    timestamp_ = text;
  }

  // Individual results are ignored because every figure the file needs is already in the summary's
  // tallies.
  void ended(const CheckResult&) override {}

  void finished(const RunSummary& summary) override {
    size_t failures = 0;
    size_t skipped = 0;
    for (const CheckTally& tally : summary.checks) {
      // Failures counts checks with at least one failed run, not failed runs, and skipped counts
      // checks that never ran; errors is always written as 0.
      failures += tally.failed > 0 ? 1 : 0;
      skipped += tally.runs() == 0 ? 1 : 0;
    }
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    xml += "<testsuite name=\"varoro_veda\" tests=\"" + std::to_string(summary.checks.size()) +
           "\" failures=\"" + std::to_string(failures) + "\" errors=\"0\" skipped=\"" +
           std::to_string(skipped) + "\" time=\"" + seconds_text(summary.seconds) +
           "\" timestamp=\"" + timestamp_ + "\">\n";
    for (const CheckTally& tally : summary.checks)
      append_testcase(xml, tally, summary);
    xml += "</testsuite>\n";
    file_ << xml << std::flush;
    // The stream's state is checked after the flush, so a failed write becomes an exception
    // carrying the path and errno's text.
    if (!file_)
      throw std::runtime_error("cannot write " + path_ + ": " +
                               std::generic_category().message(errno));
  }

 private:
  void append_testcase(std::string& xml, const CheckTally& tally, const RunSummary& summary) const {
    xml += "  <testcase classname=\"varoro_veda\" name=\"" + xml_escape(tally.entry->name) +
           "\" file=\"" + xml_escape(tally.entry->where.file_name()) + "\" line=\"" +
           std::to_string(tally.entry->where.line()) + "\" time=\"" + seconds_text(tally.seconds) +
           "\"";
    // A check that never ran is marked skipped, as interrupted if it or the run was interrupted by
    // a signal and as not run otherwise.
    if (tally.runs() == 0) {
      const bool interrupted = tally.interrupted > 0 || summary.interrupt_signal != 0;
      xml += ">\n    <skipped message=\"";
      xml += interrupted ? "interrupted" : "not run";
      xml += "\"/>\n  </testcase>\n";
      return;
    }
    // A check that ran without failing closes as an empty element.
    if (!tally.first_failure) {
      xml += "/>\n";
      return;
    }
    const CheckResult& failure = *tally.first_failure;
    std::string message(first_line(failure.message));
    std::string text = failure.message + "\nat " + failure.location;
    // With several rounds the message becomes, for example, "failed 2 of 5: <first line>", and the
    // text gains the round of the first failure and the recorded messages with their counts.
    if (rounds_ > 1) {
      message = "failed " + std::to_string(tally.failed) + " of " + std::to_string(tally.runs()) +
                ": " + message;
      text += "\n\nfailed " + std::to_string(tally.failed) + " of " + std::to_string(tally.runs()) +
              ", first in round " + std::to_string(failure.round) + ":";
      for (const auto& [line, count] : tally.messages)
        text += "\n  " + std::to_string(count) + "x " + line;
      if (tally.other_messages > 0)
        text += "\n  " + std::to_string(tally.other_messages) + "x with other messages";
    }
    xml += ">\n    <failure message=\"" + xml_escape(message) + "\" type=\"failure\">" +
           xml_escape(text) + "</failure>\n";
    std::string out;
    // Puts a newline before every part except the first, so the system-out has no leading or
    // trailing blank line.
    const auto line = [&out](std::string_view text) {
      out.append(out.empty() ? "" : "\n").append(text);
    };
    if (!failure.reproduce.empty())
      line("reproduce: " + failure.reproduce);
    for (const std::string& kept : failure.kept_sandboxes)
      line("sandbox kept: " + kept);
    if (!out.empty())
      xml += "    <system-out>" + xml_escape(out) + "</system-out>\n";
    xml += "  </testcase>\n";
  }

  std::ofstream file_;
  std::string path_;
  size_t rounds_ = 1;
  std::string timestamp_;
};

// Forwards each call to every reporter in order; an exception from started or ended propagates at
// once, and reporters later in the list miss that call.
class TeeReporter : public Reporter {
 public:
  explicit TeeReporter(std::vector<std::unique_ptr<Reporter>> reporters)
      : reporters_(std::move(reporters)) {}
  void started(const RunStart& start) override {
    for (auto& reporter : reporters_)
      reporter->started(start);
  }
  void ended(const CheckResult& result) override {
    for (auto& reporter : reporters_)
      reporter->ended(result);
  }
  // Each reporter finishes even when one before it cannot, so that a broken terminal never
  // costs the JUnit file; the first failure is passed on afterwards.
  void finished(const RunSummary& summary) override {
    std::exception_ptr first_failure;
    for (auto& reporter : reporters_) {
      try {
        reporter->finished(summary);
      } catch (...) {
        if (!first_failure)
          first_failure = std::current_exception();
      }
    }
    if (first_failure)
      std::rethrow_exception(first_failure);
  }

 private:
  std::vector<std::unique_ptr<Reporter>> reporters_;
};

}  // namespace

std::unique_ptr<Reporter> make_pretty_reporter(std::ostream& out, bool color,
                                               std::optional<size_t> durations) {
  return std::make_unique<PrettyReporter>(out, color, durations);
}

std::unique_ptr<Reporter> make_json_reporter(std::ostream& out) {
  return std::make_unique<JsonReporter>(out);
}

std::unique_ptr<Reporter> make_tap_reporter(std::ostream& out) {
  return std::make_unique<TapReporter>(out);
}

std::unique_ptr<Reporter> make_junit_reporter(const std::string& file, std::string& error) {
  // The file is opened and truncated here, before the run, so a path that cannot be written is
  // reported at once through error, with null returned.
  std::ofstream stream(file, std::ios::binary | std::ios::trunc);
  if (!stream) {
    error = "cannot write " + file + ": " + std::generic_category().message(errno);
    return nullptr;
  }
  return std::make_unique<JunitReporter>(std::move(stream), file);
}

std::unique_ptr<Reporter> make_tee_reporter(std::vector<std::unique_ptr<Reporter>> reporters) {
  return std::make_unique<TeeReporter>(std::move(reporters));
}

std::string xml_escape(std::string_view text) {
  // Making the text visible first ensures only valid UTF-8 and no stray control bytes reach the
  // XML. Apostrophes and quotes are both escaped, so the result fits any attribute: a<b becomes
  // a&lt;b.
  const std::string visible = visible_text(text);
  std::string out;
  out.reserve(visible.size());
  for (const char c : visible) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&apos;";
        break;
      // Character references keep line breaks and tabs through attribute normalisation.
      case '\n':
        out += "&#10;";
        break;
      case '\t':
        out += "&#9;";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

}  // namespace varoro
