#include "harness.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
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
    "  --junit-xml FILE   also write a JUnit XML report (default: $XML_OUTPUT_FILE)\n"
    "  --timeout SECONDS  end a run of zarn after this long (default 600; 0 = never)\n"
    "  --keep-sandboxes   keep the sandbox homes of failed checks and name them\n"
    "  --bless            rewrite the golden files from what zarn does (refused when CI is set)\n"
    "  --golden-dir DIR   read and bless golden files in DIR instead of tests/golden/live\n"
    "  --shard I/N        run the I-th (0-based) of N disjoint shares of the selected checks\n"
    "  --help             print this text\n"
    "\n"
    "Exit status: 0 when no selected check failed, 1 when one failed, 2 on a usage error,\n"
    "130 or 143 when interrupted by SIGINT or SIGTERM.\n";

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::string location_text(const std::source_location& where) {
  return std::string(where.file_name()) + ":" + std::to_string(where.line());
}

bool matches(const CheckEntry& entry, const HarnessOptions& options) {
  for (const std::string& skip : options.skips) {
    if (entry.name.find(skip) != std::string_view::npos)
      return false;
  }
  // Blessing rewrites golden files, so it touches only the checks that compare against them.
  if (options.settings.bless && !entry.name.starts_with("golden_"))
    return false;
  if (options.filters.empty())
    return true;
  for (const std::string& filter : options.filters) {
    if (options.exact ? entry.name == filter : entry.name.find(filter) != std::string_view::npos) {
      return true;
    }
  }
  return false;
}

std::optional<size_t> parse_count(std::string_view text) {
  const ParsedInt parsed = parse_int32(text);
  if (!parsed.value || *parsed.value < 0 || text.front() == '+')
    return std::nullopt;
  return static_cast<size_t>(*parsed.value);
}

std::optional<Shard> parse_shard(std::string_view index, std::string_view total) {
  const std::optional<size_t> i = parse_count(index);
  const std::optional<size_t> n = parse_count(total);
  if (!i || !n || *n == 0 || *i >= *n)
    return std::nullopt;
  return Shard{*i, *n};
}

const char* environment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : nullptr;
}

// Turns SIGINT and SIGTERM into a readable descriptor for every running program to watch,
// for as long as the run lasts. The signals are blocked before any worker starts, so the
// workers inherit the block and only this watcher ever receives them.
class InterruptWatch {
 public:
  InterruptWatch() {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, &previous_mask_);
    signal_fd_ = ::signalfd(-1, &signals, SFD_CLOEXEC);
    if (::pipe2(cancel_, O_CLOEXEC) != 0 || ::pipe2(stop_, O_CLOEXEC) != 0 || signal_fd_ < 0)
      return;
    watcher_ = std::thread([this] { watch(); });
  }
  InterruptWatch(const InterruptWatch&) = delete;
  InterruptWatch& operator=(const InterruptWatch&) = delete;
  ~InterruptWatch() {
    if (watcher_.joinable()) {
      const char wake = 0;
      [[maybe_unused]] const ssize_t ignored = ::write(stop_[1], &wake, 1);
      watcher_.join();
    }
    for (const int fd : {signal_fd_, cancel_[0], cancel_[1], stop_[0], stop_[1]}) {
      if (fd >= 0)
        ::close(fd);
    }
    pthread_sigmask(SIG_SETMASK, &previous_mask_, nullptr);
  }

  int cancel_fd() const { return cancel_[0]; }
  const std::atomic<bool>& interrupted() const { return interrupted_; }
  int signal() const { return signal_.load(); }

 private:
  void watch() {
    pollfd watched[2] = {{signal_fd_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
    while (::poll(watched, 2, -1) < 0) {
    }
    signalfd_siginfo info;
    if (watched[0].revents == 0 || ::read(signal_fd_, &info, sizeof info) != sizeof info)
      return;
    signal_ = static_cast<int>(info.ssi_signo);
    interrupted_ = true;
    const char wake = 0;
    [[maybe_unused]] const ssize_t ignored = ::write(cancel_[1], &wake, 1);
  }

  sigset_t previous_mask_;
  int signal_fd_ = -1;
  int cancel_[2] = {-1, -1};
  int stop_[2] = {-1, -1};
  std::atomic<bool> interrupted_{false};
  std::atomic<int> signal_{0};
  std::thread watcher_;
};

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
      if (i + 1 >= arguments.size())
        return std::nullopt;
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
    } else if (argument == "--keep-sandboxes") {
      options.settings.keep_sandboxes = true;
    } else if (argument == "--bless") {
      options.settings.bless = true;
    } else if (argument == "--skip") {
      const auto text = value();
      if (!text)
        return fail("--skip needs a TEXT");
      options.skips.emplace_back(*text);
    } else if (argument == "--test-threads") {
      const auto text = value();
      const std::optional<size_t> count =
          text && !text->empty() ? parse_count(*text) : std::nullopt;
      if (!count || *count == 0) {
        return fail("--test-threads takes a whole number of at least 1, not '" +
                    std::string(text.value_or("")) + "'");
      }
      options.threads = *count;
    } else if (argument == "--timeout") {
      const auto text = value();
      const std::optional<size_t> seconds =
          text && !text->empty() ? parse_count(*text) : std::nullopt;
      if (!seconds)
        return fail("--timeout takes a whole number of seconds, not '" +
                    std::string(text.value_or("")) + "'");
      options.settings.timeout = std::chrono::seconds(*seconds);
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
      if (!text || text->empty())
        return fail("--junit-xml needs a FILE");
      options.junit_path = std::string(*text);
    } else if (argument == "--golden-dir") {
      const auto text = value();
      if (!text || text->empty())
        return fail("--golden-dir needs a DIR");
      options.settings.golden_dir = std::string(*text);
    } else if (argument == "--shard") {
      const auto text = value().value_or("");
      const size_t slash = text.find('/');
      options.shard = slash == std::string_view::npos
                          ? std::nullopt
                          : parse_shard(text.substr(0, slash), text.substr(slash + 1));
      if (!options.shard)
        return fail("--shard takes I/N with 0 <= I < N, not '" + std::string(text) + "'");
    } else {
      return fail("unknown option '" + std::string(argument) + "' (try --help)");
    }
  }
  return parsed;
}

std::string apply_environment(HarnessOptions& options) {
  if (options.settings.bless && std::getenv("CI") != nullptr) {
    return "--bless rewrites golden files and is refused when CI is set";
  }
  for (const auto& [total, index] : {std::pair{"GTEST_TOTAL_SHARDS", "GTEST_SHARD_INDEX"},
                                     std::pair{"TEST_TOTAL_SHARDS", "TEST_SHARD_INDEX"}}) {
    if (options.shard || environment(total) == nullptr)
      continue;
    const char* index_text = environment(index);
    options.shard = parse_shard(index_text != nullptr ? index_text : "", environment(total));
    if (!options.shard)
      return std::string(index) + " and " + total + " do not name a shard";
  }
  for (const char* status_file : {"TEST_SHARD_STATUS_FILE", "GTEST_SHARD_STATUS_FILE"}) {
    // Tells the runner that sharding is understood, so it need not run every shard in full.
    if (const char* file = environment(status_file))
      std::ofstream{file, std::ios::app};
  }
  if (!options.junit_path) {
    if (const char* file = environment("XML_OUTPUT_FILE"))
      options.junit_path = file;
  }
  if (options.filters.empty()) {
    if (const char* filter = environment("TESTBRIDGE_TEST_ONLY"))
      options.filters.emplace_back(filter);
  }
  return {};
}

std::vector<const CheckEntry*> select_checks(const std::vector<CheckEntry>& checks,
                                             const HarnessOptions& options) {
  std::vector<const CheckEntry*> selected;
  size_t position = 0;
  for (const CheckEntry& entry : checks) {
    if (!matches(entry, options))
      continue;
    if (!options.shard || position % options.shard->total == options.shard->index)
      selected.push_back(&entry);
    ++position;
  }
  return selected;
}

CheckResult run_check(const CheckEntry& entry, const RunSettings& settings) {
  CheckResult result;
  result.entry = &entry;
  CheckContext context;
  context.settings = &settings;
  context.check_name = entry.name;
  const auto start = std::chrono::steady_clock::now();
  {
    const ScopedCheckContext current(context);
    try {
      entry.run();
      result.passed = true;
    } catch (CheckFailure& failure) {
      result.message = failure.take_message();
      result.location = location_text(failure.where());
    } catch (const std::exception& error) {
      result.message = std::string("unexpected exception: ") + error.what();
      result.location = location_text(entry.where);
    } catch (...) {
      result.message = "unexpected exception of unknown type";
      result.location = location_text(entry.where);
    }
  }
  result.seconds = seconds_since(start);
  result.interrupted = context.interrupted;
  result.reproduce = std::move(context.reproduce);
  result.kept_sandboxes = std::move(context.kept_sandboxes);
  result.blessed_files = std::move(context.blessed_files);
  return result;
}

std::vector<CheckResult> run_checks(const std::vector<const CheckEntry*>& selected, size_t threads,
                                    Reporter& reporter, const RunSettings& settings,
                                    const std::atomic<bool>* stop_starting) {
  std::vector<CheckResult> results(selected.size());
  std::atomic<size_t> next{0};
  std::mutex report_lock;
  const auto work = [&] {
    for (size_t i = next++; i < selected.size(); i = next++) {
      if (stop_starting != nullptr && stop_starting->load()) {
        results[i].entry = selected[i];
        results[i].interrupted = true;
        continue;
      }
      results[i] = run_check(*selected[i], settings);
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
  for (size_t i = 0; i < workers; ++i)
    pool.emplace_back(work);
  pool.clear();  // joins
  return results;
}

int run_harness(std::span<const std::string_view> arguments, const std::vector<CheckEntry>& checks,
                std::ostream& out, std::ostream& err, bool out_is_terminal) {
  ParsedOptions parsed = parse_options(arguments);
  if (parsed.error.empty())
    parsed.error = apply_environment(parsed.options);
  if (!parsed.error.empty()) {
    err << "varoro_veda: " << parsed.error << "\n";
    return 2;
  }
  HarnessOptions& options = parsed.options;
  if (options.help) {
    out << kUsage;
    return 0;
  }
  const std::vector<const CheckEntry*> selected = select_checks(checks, options);
  if (options.list) {
    for (const CheckEntry* entry : selected)
      out << entry->name << "\n";
    return 0;
  }

  std::vector<std::unique_ptr<Reporter>> reporters;
  const bool color = out_is_terminal && environment("NO_COLOR") == nullptr;
  reporters.push_back(options.format == ReportFormat::json ? make_json_reporter(out)
                                                           : make_pretty_reporter(out, color));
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
  std::vector<CheckResult> results;
  RunSummary summary;
  {
    const InterruptWatch interrupts;
    options.settings.cancel_fd = interrupts.cancel_fd();
    reporter->started(selected.size());
    results = run_checks(selected, threads, *reporter, options.settings, &interrupts.interrupted());
    summary.interrupt_signal = interrupts.signal();
  }
  for (const CheckResult& result : results) {
    ++(result.interrupted ? summary.interrupted : result.passed ? summary.passed : summary.failed);
  }
  summary.filtered_out = checks.size() - selected.size();
  summary.seconds = seconds_since(start);
  reporter->finished(summary, results);
  if (summary.interrupt_signal != 0)
    return 128 + summary.interrupt_signal;
  return summary.failed == 0 ? 0 : 1;
}

}  // namespace varoro
