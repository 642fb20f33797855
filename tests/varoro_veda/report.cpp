#include "report.h"

#include <signal.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>

namespace varoro {

namespace {

using Json = nlohmann::ordered_json;

std::string seconds_text(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", seconds);
  return text;
}

std::string signal_name(int signal) {
  return signal == SIGINT    ? "SIGINT"
         : signal == SIGTERM ? "SIGTERM"
                             : "signal " + std::to_string(signal);
}

class PrettyReporter : public Reporter {
 public:
  PrettyReporter(std::ostream& out, bool color) : out_(out), color_(color) {}
  void started(size_t checks) override {
    out_ << "running " << checks << (checks == 1 ? " check" : " checks") << "\n" << std::flush;
  }
  void ended(const CheckResult& result) override {
    out_ << result.entry->name << " ... ";
    if (result.interrupted) {
      out_ << paint("interrupted", kYellow);
    } else {
      out_ << (result.passed ? paint("ok", kGreen) : paint("FAILED", kRed));
    }
    out_ << " (" << seconds_text(result.seconds) << " s)\n" << std::flush;
  }
  void finished(const RunSummary& summary, const std::vector<CheckResult>& results) override {
    if (summary.failed > 0) {
      out_ << "\nfailures:\n";
      for (const CheckResult& result : results) {
        if (result.passed || result.interrupted)
          continue;
        out_ << "\n---- " << paint(std::string(result.entry->name), kRed) << " ----\nat "
             << result.location << "\n"
             << result.message << "\n";
        if (!result.reproduce.empty())
          out_ << "reproduce: " << result.reproduce << "\n";
        for (const std::string& kept : result.kept_sandboxes)
          out_ << "sandbox kept: " << kept << "\n";
      }
    }
    bool blessed_any = false;
    for (const CheckResult& result : results) {
      for (const std::string& file : result.blessed_files) {
        out_ << (blessed_any ? "" : "\n") << "blessed " << file << "\n";
        blessed_any = true;
      }
    }
    if (summary.interrupt_signal != 0) {
      out_ << "\ninterrupted by " << signal_name(summary.interrupt_signal) << ": "
           << summary.interrupted << " not finished\n";
    }
    out_ << "\nsummary: " << summary.passed << " passed, " << summary.failed << " failed";
    if (summary.filtered_out > 0)
      out_ << ", " << summary.filtered_out << " skipped";
    out_ << "\n" << std::flush;
  }

 private:
  static constexpr std::string_view kGreen = "\x1b[32m";
  static constexpr std::string_view kRed = "\x1b[31m";
  static constexpr std::string_view kYellow = "\x1b[33m";
  std::string paint(std::string text, std::string_view color) const {
    return color_ ? std::string(color) + text + "\x1b[0m" : text;
  }
  std::ostream& out_;
  bool color_;
};

class JsonReporter : public Reporter {
 public:
  explicit JsonReporter(std::ostream& out) : out_(out) {}
  void started(size_t checks) override { emit({{"event", "started"}, {"checks", checks}}); }
  void ended(const CheckResult& result) override {
    if (result.interrupted)
      return;
    Json event = {{"event", result.passed ? "passed" : "failed"}, {"name", result.entry->name}};
    if (!result.passed) {
      event["message"] = result.message;
      event["location"] = result.location;
    }
    event["seconds"] = result.seconds;
    if (!result.passed && !result.reproduce.empty())
      event["reproduce"] = result.reproduce;
    if (!result.kept_sandboxes.empty())
      event["sandboxes"] = result.kept_sandboxes;
    if (!result.blessed_files.empty())
      event["blessed"] = result.blessed_files;
    emit(event);
  }
  void finished(const RunSummary& summary, const std::vector<CheckResult>&) override {
    Json event = {{"event", "finished"},
                  {"passed", summary.passed},
                  {"failed", summary.failed},
                  {"filtered_out", summary.filtered_out},
                  {"seconds", summary.seconds}};
    if (summary.interrupt_signal != 0) {
      event["interrupted_by"] = signal_name(summary.interrupt_signal);
      event["not_finished"] = summary.interrupted;
    }
    emit(event);
  }

 private:
  void emit(const Json& event) {
    out_ << event.dump(-1, ' ', false, Json::error_handler_t::replace) << "\n" << std::flush;
  }
  std::ostream& out_;
};

class JunitReporter : public Reporter {
 public:
  explicit JunitReporter(std::ofstream file) : file_(std::move(file)) {}
  void started(size_t) override {}
  void ended(const CheckResult&) override {}
  void finished(const RunSummary& summary, const std::vector<CheckResult>& results) override {
    file_ << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
          << "<testsuite name=\"varoro_veda\" tests=\"" << results.size() << "\" failures=\""
          << summary.failed << "\" errors=\"0\" skipped=\"0\" time=\""
          << seconds_text(summary.seconds) << "\">\n";
    for (const CheckResult& result : results) {
      file_ << "  <testcase classname=\"varoro_veda\" name=\"" << xml_escape(result.entry->name)
            << "\" file=\"" << xml_escape(result.entry->where.file_name()) << "\" line=\""
            << result.entry->where.line() << "\" time=\"" << seconds_text(result.seconds) << "\"";
      if (result.passed) {
        file_ << "/>\n";
        continue;
      }
      if (result.interrupted) {
        file_ << ">\n    <skipped message=\"interrupted\"/>\n  </testcase>\n";
        continue;
      }
      const std::string_view first_line =
          std::string_view(result.message).substr(0, result.message.find('\n'));
      file_ << ">\n    <failure message=\"" << xml_escape(first_line) << "\" type=\"failure\">"
            << xml_escape(result.message) << "\nat " << xml_escape(result.location)
            << "</failure>\n  </testcase>\n";
    }
    file_ << "</testsuite>\n" << std::flush;
  }

 private:
  std::ofstream file_;
};

class TeeReporter : public Reporter {
 public:
  explicit TeeReporter(std::vector<std::unique_ptr<Reporter>> reporters)
      : reporters_(std::move(reporters)) {}
  void started(size_t checks) override {
    for (auto& reporter : reporters_)
      reporter->started(checks);
  }
  void ended(const CheckResult& result) override {
    for (auto& reporter : reporters_)
      reporter->ended(result);
  }
  void finished(const RunSummary& summary, const std::vector<CheckResult>& results) override {
    for (auto& reporter : reporters_)
      reporter->finished(summary, results);
  }

 private:
  std::vector<std::unique_ptr<Reporter>> reporters_;
};

}  // namespace

std::unique_ptr<Reporter> make_pretty_reporter(std::ostream& out, bool color) {
  return std::make_unique<PrettyReporter>(out, color);
}

std::unique_ptr<Reporter> make_json_reporter(std::ostream& out) {
  return std::make_unique<JsonReporter>(out);
}

std::unique_ptr<Reporter> make_junit_reporter(const std::string& file, std::string& error) {
  std::ofstream stream(file, std::ios::binary | std::ios::trunc);
  if (!stream) {
    error = "cannot write " + file + ": " + std::strerror(errno);
    return nullptr;
  }
  return std::make_unique<JunitReporter>(std::move(stream));
}

std::unique_ptr<Reporter> make_tee_reporter(std::vector<std::unique_ptr<Reporter>> reporters) {
  return std::make_unique<TeeReporter>(std::move(reporters));
}

std::string xml_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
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
      case '\n':
        out += "&#10;";
        break;
      case '\r':
        out += "&#13;";
        break;
      case '\t':
        out += "&#9;";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\x%02X", static_cast<unsigned char>(c));
          out += escaped;
        } else {
          out.push_back(c);
        }
    }
  }
  return out;
}

}  // namespace varoro
