#include "harness.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "report.h"
#include "text.h"

namespace varoro {

namespace {

constexpr std::string_view kUsage =
    "usage: varoro_veda [OPTIONS] [FILTER...]\n"
    "\n"
    "Checks the `live` command group of zarn (ZARN_BINARY, or the bundled build).\n"
    "\n"
    "  FILTER...          run the checks whose name contains any FILTER (all when none)\n"
    "  --exact            a FILTER must equal the whole name\n"
    "  --skip TEXT        leave out checks whose name contains TEXT (repeatable)\n"
    "  --list             print the selected names, one a line, and exit\n"
    "  --test-threads N   worker threads (default: hardware concurrency; 1 = one at a time)\n"
    "  --format pretty|json\n"
    "  --junit-xml FILE   also write a JUnit XML report\n"
    "  --help             print this text\n"
    "\n"
    "Exit status: 0 when no selected check failed, 1 when one failed, 2 on a usage error.\n";

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::string location_text(const std::source_location& where) {
  return std::string(where.file_name()) + ":" + std::to_string(where.line());
}

bool matches(const CheckEntry& entry, const HarnessOptions& options) {
  for (const std::string& skip : options.skips) {
    if (entry.name.find(skip) != std::string_view::npos) return false;
  }
  if (options.filters.empty()) return true;
  for (const std::string& filter : options.filters) {
    if (options.exact ? entry.name == filter : entry.name.find(filter) != std::string_view::npos) {
      return true;
    }
  }
  return false;
}

}  // namespace

ParsedOptions parse_options(std::span<const std::string_view> arguments) {
  ParsedOptions parsed;
  HarnessOptions& options = parsed.options;
  const auto fail = [&](std::string reason) {
    parsed.error = std::move(reason);
    return parsed;
  };
  bool only_filters = false;
  for (size_t i = 0; i < arguments.size(); ++i) {
    const std::string_view argument = arguments[i];
    if (only_filters || argument.empty() || argument[0] != '-') {
      options.filters.emplace_back(argument);
      continue;
    }
    const auto value = [&]() -> std::optional<std::string_view> {
      if (i + 1 >= arguments.size()) return std::nullopt;
      return arguments[++i];
    };
    if (argument == "--") {
      only_filters = true;
    } else if (argument == "--exact") {
      options.exact = true;
    } else if (argument == "--list") {
      options.list = true;
    } else if (argument == "--help" || argument == "-h") {
      options.help = true;
    } else if (argument == "--skip") {
      const auto text = value();
      if (!text) return fail("--skip needs a TEXT");
      options.skips.emplace_back(*text);
    } else if (argument == "--test-threads") {
      const auto text = value();
      if (!text) return fail("--test-threads needs a number");
      const ParsedInt count = parse_int32(*text);
      if (!count.value || *count.value < 1 || text->front() == '+') {
        return fail("--test-threads takes a whole number of at least 1, not '" + std::string(*text) + "'");
      }
      options.threads = static_cast<size_t>(*count.value);
    } else if (argument == "--format") {
      const auto text = value();
      if (text == "pretty") {
        options.format = ReportFormat::pretty;
      } else if (text == "json") {
        options.format = ReportFormat::json;
      } else {
        return fail("--format takes pretty or json");
      }
    } else if (argument == "--junit-xml") {
      const auto text = value();
      if (!text || text->empty()) return fail("--junit-xml needs a FILE");
      options.junit_path = std::string(*text);
    } else {
      return fail("unknown option '" + std::string(argument) + "' (try --help)");
    }
  }
  return parsed;
}

std::vector<const CheckEntry*> select_checks(const std::vector<CheckEntry>& checks,
                                             const HarnessOptions& options) {
  std::vector<const CheckEntry*> selected;
  for (const CheckEntry& entry : checks) {
    if (matches(entry, options)) selected.push_back(&entry);
  }
  return selected;
}

CheckResult run_check(const CheckEntry& entry) {
  CheckResult result;
  result.entry = &entry;
  const auto start = std::chrono::steady_clock::now();
  try {
    entry.run();
    result.passed = true;
  } catch (const CheckFailure& failure) {
    result.message = failure.message();
    result.location = location_text(failure.where());
  } catch (const std::exception& error) {
    result.message = std::string("unexpected exception: ") + error.what();
    result.location = location_text(entry.where);
  } catch (...) {
    result.message = "unexpected exception of unknown type";
    result.location = location_text(entry.where);
  }
  result.seconds = seconds_since(start);
  return result;
}

std::vector<CheckResult> run_checks(const std::vector<const CheckEntry*>& selected, size_t threads,
                                    Reporter& reporter) {
  std::vector<CheckResult> results(selected.size());
  std::atomic<size_t> next{0};
  std::mutex report_lock;
  const auto work = [&] {
    for (size_t i = next++; i < selected.size(); i = next++) {
      results[i] = run_check(*selected[i]);
      const std::lock_guard<std::mutex> hold(report_lock);
      reporter.ended(results[i]);
    }
  };
  const size_t workers = std::min(std::max<size_t>(threads, 1), selected.size());
  if (workers <= 1) {
    work();
    return results;
  }
  std::vector<std::jthread> pool;
  pool.reserve(workers);
  for (size_t i = 0; i < workers; ++i) pool.emplace_back(work);
  pool.clear();  // joins
  return results;
}

int run_harness(std::span<const std::string_view> arguments, const std::vector<CheckEntry>& checks,
                std::ostream& out, std::ostream& err) {
  const ParsedOptions parsed = parse_options(arguments);
  if (!parsed.error.empty()) {
    err << "varoro_veda: " << parsed.error << "\n";
    return 2;
  }
  const HarnessOptions& options = parsed.options;
  if (options.help) {
    out << kUsage;
    return 0;
  }
  const std::vector<const CheckEntry*> selected = select_checks(checks, options);
  if (options.list) {
    for (const CheckEntry* entry : selected) out << entry->name << "\n";
    return 0;
  }

  std::vector<std::unique_ptr<Reporter>> reporters;
  reporters.push_back(options.format == ReportFormat::json ? make_json_reporter(out)
                                                           : make_pretty_reporter(out));
  if (options.junit_path) {
    std::string error;
    std::unique_ptr<Reporter> junit = make_junit_reporter(*options.junit_path, error);
    if (!junit) {
      err << "varoro_veda: " << error << "\n";
      return 2;
    }
    reporters.push_back(std::move(junit));
  }
  const std::unique_ptr<Reporter> reporter = make_tee_reporter(std::move(reporters));

  const size_t threads =
      options.threads != 0 ? options.threads : std::max(1u, std::thread::hardware_concurrency());
  const auto start = std::chrono::steady_clock::now();
  reporter->started(selected.size());
  const std::vector<CheckResult> results = run_checks(selected, threads, *reporter);
  RunSummary summary;
  for (const CheckResult& result : results) ++(result.passed ? summary.passed : summary.failed);
  summary.filtered_out = checks.size() - selected.size();
  summary.seconds = seconds_since(start);
  reporter->finished(summary, results);
  return summary.failed == 0 ? 0 : 1;
}

}  // namespace varoro
