/*
 * Turns the command line and CI environment variables into HarnessOptions, picks the matching
 * checks, and runs them. parse_options fills the options, apply_environment completes them from
 * the environment, and select_checks filters and shards the registry. run_checks then has one or
 * more workers pull runs from a shared RunQueue and execute each with run_check. Each result is
 * reported and folded into per-check tallies and totals under one lock. An exception escaping a
 * worker is caught and returned as text instead of being thrown.
 */
#include "harness.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <numeric>
#include <random>
#include <thread>

#include "location.h"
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
    "  --format pretty|json|tap\n"
    "  --junit-xml FILE   also write a JUnit XML report (default: $XML_OUTPUT_FILE)\n"
    "  --timeout SECONDS  end a run of zarn after this long (default 600; 0 = never)\n"
    "  --max-output BYTES end a run of zarn that prints more on stdout or stderr; K, M, G\n"
    "                     suffixes allowed (default 1G; 0 = no limit)\n"
    "  --keep-sandboxes   keep the sandbox homes of failed checks and name them\n"
    "  --bless            rewrite the golden files from what zarn does (refused when CI is set)\n"
    "  --golden-dir DIR   read and bless golden files in DIR instead of the suite's own\n"
    "  --shard I/N        run the I-th (0-based) of N disjoint shares of the selected checks\n"
    "  --repeat N         run the selection N times and report checks that passed and failed\n"
    "  --fail-fast        start no new check after the first failure\n"
    "  --shuffle          start the checks in a random order (the seed is printed)\n"
    "  --seed N           draw the shuffled order from N, to replay a run\n"
    "  --last-failed      run only the checks that failed in the previous run\n"
    "  --durations N      list the N slowest checks before the summary (0: all)\n"
    "  --version          print the version, the zarn and the golden directory a run would use\n"
    "  --help             print this text\n"
    "\n"
    "Exit status: 0 when no selected check failed, 1 when one failed, 2 on a usage error.\n"
    "Interrupted by SIGINT, SIGTERM or SIGHUP, it cleans up, reports, then dies of the signal.\n";

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::string location_text(const std::source_location& where) {
  return std::string(where.file_name()) + ":" + std::to_string(where.line());
}

// Skips win over everything: a name containing any skip text is left out even if a filter names it
// exactly.
bool matches(const CheckEntry& entry, const HarnessOptions& options) {
  for (const std::string& skip : options.skips) {
    if (entry.name.find(skip) != std::string_view::npos)
      return false;
  }
  // Blessing rewrites golden files, so it touches only the checks that compare against them.
  if (options.settings.bless && !entry.name.starts_with("golden_"))
    return false;
  // With no filters, every check that survives the skips (and, when blessing, starts with golden_)
  // is selected.
  if (options.filters.empty())
    return true;
  return std::ranges::any_of(options.filters, [&](const std::string& filter) {
    // Without --exact any substring hit is enough, so the filter "passes" picks both alpha_passes
    // and gamma_passes. An empty filter matches every name.
    return options.exact ? entry.name == filter : entry.name.find(filter) != std::string_view::npos;
  });
}

// Only plain non-negative digits within int32 pass. For example, "7" gives 7, while "-1" and "+3"
// give nothing.
std::optional<size_t> parse_count(std::string_view text) {
  const ParsedInt parsed = parse_int32(text);
  if (!parsed.value || *parsed.value < 0 || text.front() == '+')
    return std::nullopt;
  return static_cast<size_t>(*parsed.value);
}

// A byte count: digits, then optionally K, M or G (powers of 1024); nothing when it
// overflows.
std::optional<uint64_t> parse_bytes(std::string_view text) {
  // The suffix's position in "KMG" picks the shift: K gives 10, M gives 20 and G gives 30. For
  // example, "4K" becomes 4 << 10 = 4096.
  int shift = 0;
  const size_t suffix =
      text.empty() ? std::string_view::npos : std::string_view("KMG").find(text.back());
  if (suffix != std::string_view::npos) {
    shift = 10 * static_cast<int>(suffix + 1);
    text.remove_suffix(1);
  }
  if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos)
    return std::nullopt;
  uint64_t bytes = 0;
  for (const char digit : text) {
    // Checks before multiplying that bytes * 10 + digit still fits in 64 bits.
    // "18446744073709551615" passes, and one more than that stops here.
    if (bytes > (UINT64_MAX - static_cast<uint64_t>(digit - '0')) / 10)
      return std::nullopt;
    bytes = bytes * 10 + static_cast<uint64_t>(digit - '0');
  }
  // The shift must not drop high bits. UINT64_MAX >> 30 is 17179869183, so "17179869183G" is
  // accepted and "17179869184G" (2^34 << 30 = 2^64) is refused.
  if (bytes > (UINT64_MAX >> shift))
    return std::nullopt;
  return bytes << shift;
}

// Both parts must be counts with the index below the total. So "0/1" and "2/3" pass, while "3/3"
// and "1/0" fail.
std::optional<Shard> parse_shard(std::string_view index, std::string_view total) {
  const std::optional<size_t> i = parse_count(index);
  const std::optional<size_t> n = parse_count(total);
  if (!i || !n || *n == 0 || *i >= *n)
    return std::nullopt;
  return Shard{*i, *n};
}

// What a failure of the harness itself says, for the report.
std::string describe(const std::exception_ptr& failure) {
  try {
    // Rethrowing is the only way to reach the message inside an exception_ptr.
    std::rethrow_exception(failure);
  } catch (const std::exception& error) {
    return std::string("the harness failed: ") + error.what();
  } catch (...) {
    return "the harness failed with an exception of unknown type";
  }
}

// Treats an empty variable like an unset one, so callers test only for null.
const char* environment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : nullptr;
}

}  // namespace

// Walks the arguments once. Any argument not starting with '-', and every argument after "--",
// becomes a filter. The first unusable option returns at once with `error` set.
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
    // An empty argument becomes a filter, and an empty filter is a substring of every name.
    if (only_filters || argument.empty() || argument[0] != '-') {
      options.filters.emplace_back(argument);
      continue;
    }
    // Consumes the next argument by advancing `i`, so the loop does not see it again. It yields
    // nothing when the option is the last argument.
    const auto value = [&]() -> std::optional<std::string_view> {
      if (i + 1 >= arguments.size())
        return std::nullopt;
      return arguments[++i];
    };
    // The option's whole-number value, at least `least`; empty with the error set otherwise.
    const auto count_value = [&](std::string_view option, size_t least) {
      const auto text = value();
      // An empty value is refused before parse_count sees it.
      std::optional<size_t> count = text && !text->empty() ? parse_count(*text) : std::nullopt;
      if (!count || *count < least) {
        count.reset();
        // For example, "--repeat 0" gives "--repeat takes a whole number of at least 1, not '0'".
        parsed.error = std::string(option) + " takes a whole number" +
                       (least > 0 ? " of at least " + std::to_string(least) : "") + ", not '" +
                       std::string(text.value_or("")) + "'";
      }
      return count;
    };
    if (argument == "--") {
      // "--" only switches later arguments to filters; it is not itself added as one.
      only_filters = true;
    } else if (argument == "--exact") {
      options.exact = true;
    } else if (argument == "--list") {
      options.list = true;
    } else if (argument == "--help" || argument == "-h") {
      options.help = true;
    } else if (argument == "--version") {
      options.version = true;
    } else if (argument == "--keep-sandboxes") {
      options.settings.keep_sandboxes = true;
    } else if (argument == "--bless") {
      options.settings.bless = true;
    } else if (argument == "--fail-fast") {
      options.fail_fast = true;
    } else if (argument == "--shuffle") {
      options.shuffle = true;
    } else if (argument == "--last-failed") {
      options.last_failed = true;
    } else if (argument == "--repeat") {
      const auto rounds = count_value("--repeat", 1);
      if (!rounds)
        return parsed;
      options.rounds = *rounds;
    } else if (argument == "--seed") {
      const auto seed = count_value("--seed", 0);
      if (!seed)
        return parsed;
      // parse_count already limits the value to the int32 range, so the narrowing to uint32 keeps
      // it unchanged.
      options.seed = static_cast<uint32_t>(*seed);
    } else if (argument == "--durations") {
      // The optional is assigned directly: it holds the count, or stays empty exactly when the
      // error was set.
      options.durations = count_value("--durations", 0);
      if (!options.durations)
        return parsed;
    } else if (argument == "--skip") {
      const auto text = value();
      if (!text)
        return fail("--skip needs a TEXT");
      // An empty TEXT is accepted, and because it is found in every name it leaves every check
      // out.
      options.skips.emplace_back(*text);
    } else if (argument == "--test-threads") {
      const auto count = count_value("--test-threads", 1);
      if (!count)
        return parsed;
      options.threads = *count;
    } else if (argument == "--timeout") {
      const auto text = value();
      const std::optional<size_t> seconds =
          text && !text->empty() ? parse_count(*text) : std::nullopt;
      if (!seconds)
        return fail("--timeout takes a whole number of seconds, not '" +
                    std::string(text.value_or("")) + "'");
      // 0 is accepted here; the usage text gives it the meaning "never".
      options.settings.timeout = std::chrono::seconds(*seconds);
    } else if (argument == "--max-output") {
      const auto text = value();
      // A missing value reaches parse_bytes as empty text and is refused there.
      const std::optional<uint64_t> bytes = parse_bytes(text.value_or(""));
      if (!bytes)
        return fail("--max-output takes a byte count, K, M or G allowed, not '" +
                    std::string(text.value_or("")) + "'");
      options.settings.max_output = *bytes;
    } else if (argument == "--format") {
      const auto text = value();
      // Comparing an empty optional with a literal is false, so a missing --format value falls
      // through to the error.
      if (text == "pretty") {
        options.format = ReportFormat::pretty;
      } else if (text == "json") {
        options.format = ReportFormat::json;
      } else if (text == "tap") {
        options.format = ReportFormat::tap;
      } else {
        return fail("--format takes pretty, json or tap");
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
      // A value with no '/' gives no shard, and so the error below.
      options.shard = slash == std::string_view::npos
                          ? std::nullopt
                          : parse_shard(text.substr(0, slash), text.substr(slash + 1));
      if (!options.shard)
        return fail("--shard takes I/N with 0 <= I < N, not '" + std::string(text) + "'");
    } else {
      // Any other text starting with '-', including single-letter forms other than -h, is an
      // unknown option.
      return fail("unknown option '" + std::string(argument) + "' (try --help)");
    }
  }
  return parsed;
}

std::string_view usage() {
  return kUsage;
}

// The bless refusals come first, so a refused bless applies nothing from the environment. Values
// from the command line then win: the environment fills only a shard, report path or filter that
// was not given.
std::string apply_environment(HarnessOptions& options) {
  if (options.settings.bless && std::getenv("CI") != nullptr) {
    return "--bless rewrites golden files and is refused when CI is set";
  }
  if (options.settings.bless) {
    if (std::string refusal = bless_refusal(own_location(), options.settings.golden_dir);
        !refusal.empty())
      return refusal;
  }
  // The GTEST_ pair is read first. Once a shard is set, by --shard or by the first pair, later
  // pairs are skipped.
  for (const auto& [total, index] : {std::pair{"GTEST_TOTAL_SHARDS", "GTEST_SHARD_INDEX"},
                                     std::pair{"TEST_TOTAL_SHARDS", "TEST_SHARD_INDEX"}}) {
    if (options.shard || environment(total) == nullptr)
      continue;
    const char* index_text = environment(index);
    // A set total with a missing or empty index is passed as empty text, so it fails to name a
    // shard.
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

// Builds the selection in a single pass over the registry.
std::vector<const CheckEntry*> select_checks(const std::vector<CheckEntry>& checks,
                                             const HarnessOptions& options) {
  std::vector<const CheckEntry*> selected;
  size_t position = 0;
  for (const CheckEntry& entry : checks) {
    if (!matches(entry, options))
      continue;
    // `position` counts only checks that match, so shards divide the filtered list. With five
    // matches and shard 1 of 2, matches 1 and 3 (0-based) are selected.
    if (!options.shard || position % options.shard->total == options.shard->index)
      selected.push_back(&entry);
    ++position;
  }
  return selected;
}

CheckResult run_check(const CheckEntry& entry, const RunSettings& settings) {
  CheckResult result;
  result.entry = &entry;
  // Starting as failed means every catch path only has to fill in the message and location.
  result.outcome = Outcome::failed;
  CheckContext context(settings, entry.name);
  const auto start = std::chrono::steady_clock::now();
  {
    // The inner block ends the scoped context before the time and the notes are read.
    const ScopedCheckContext current(context);
    try {
      entry.run();
      result.outcome = Outcome::passed;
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
  CheckNotes notes = context.take_notes();
  if (notes.interrupted)
    result.outcome = Outcome::interrupted;
  result.reproduce = std::move(notes.reproduce);
  result.kept_sandboxes = std::move(notes.kept_sandboxes);
  result.blessed_files = std::move(notes.blessed_files);
  return result;
}

namespace {

// Hands out the runs of a plan round after round, each round in registry order or in an
// order drawn from the seed. Only the current round's order is held, so a long repeat costs
// no memory. The generator and the arithmetic are fixed, so a seed gives the same orders on
// every machine.
class RunQueue {
 public:
  // `position_` starts equal to the order's size, so the first next() starts round 1. `order_` is
  // declared before `position_`, so it is sized first. Without a seed the generator is seeded with
  // 0 but never drawn from.
  explicit RunQueue(const RunPlan& plan)
      : plan_(plan),
        order_(plan.checks.size()),
        position_(order_.size()),
        random_(plan.seed.value_or(0)) {}

  struct Run {
    size_t check;  // index into plan.checks
    size_t round;
  };

  // Every call is locked, so concurrent workers each get a distinct run. Once the last round is
  // used up, or there are no checks, it returns nothing on every later call.
  std::optional<Run> next() {
    const std::lock_guard<std::mutex> hold(lock_);
    if (position_ == order_.size()) {
      if (order_.empty() || round_ == plan_.rounds)
        return std::nullopt;
      start_round();
    }
    // Rounds are 1-based, because start_round increments before the round's first run is handed
    // out.
    return Run{order_[position_++], round_};
  }

 private:
  void start_round() {
    ++round_;
    position_ = 0;
    std::iota(order_.begin(), order_.end(), size_t{0});
    if (!plan_.seed)
      return;
    // Fisher–Yates shuffle. Each round keeps drawing from the same generator, so rounds differ
    // from one another but replay identically from the same seed.
    for (size_t i = order_.size(); i > 1; --i)
      std::swap(order_[i - 1], order_[random_() % i]);
  }

  // Held by reference: the plan must outlive the queue, as it does inside run_checks.
  const RunPlan& plan_;
  std::mutex lock_;
  std::vector<size_t> order_;
  size_t position_ = 0;
  size_t round_ = 0;
  std::mt19937_64 random_;
};

// Adds one run to its check's tally and to the totals; takes the result, so that the first
// failure's message is kept without a copy.
void fold(CheckResult&& result, CheckTally& tally, RunSummary& summary) {
  // Every outcome adds its time, but only failures go on to the message tally.
  tally.seconds += result.seconds;
  tally.slowest = std::max(tally.slowest, result.seconds);
  switch (result.outcome) {
    case Outcome::passed:
      ++tally.passed;
      ++summary.passed;
      return;
    case Outcome::interrupted:
      ++tally.interrupted;
      ++summary.interrupted;
      return;
    case Outcome::failed:
      ++tally.failed;
      ++summary.failed;
      break;
  }
  // Messages are grouped by their first line, so "beta went wrong\nsecond line" counts as "beta
  // went wrong".
  const std::string_view line =
      std::string_view(result.message).substr(0, result.message.find('\n'));
  const auto known = std::find_if(tally.messages.begin(), tally.messages.end(),
                                  [&](const auto& message) { return message.first == line; });
  if (known != tally.messages.end()) {
    ++known->second;
  } else if (tally.messages.size() < CheckTally::kDistinctMessages) {
    tally.messages.emplace_back(std::string(line), 1);
  } else {
    ++tally.other_messages;
  }
  // Only the first failure's full result is kept; the results of later failures are tallied and
  // dropped.
  if (!tally.first_failure)
    tally.first_failure = std::move(result);
}

}  // namespace

RunSummary run_checks(const RunPlan& plan, Reporter& reporter, const RunSettings& settings,
                      const std::atomic<bool>* stop_starting) {
  RunSummary summary;
  // One tally per planned check, indexed like plan.checks, so the indices the queue hands out
  // address the tallies directly.
  summary.checks.resize(plan.checks.size());
  for (size_t i = 0; i < plan.checks.size(); ++i)
    summary.checks[i].entry = plan.checks[i];
  RunQueue queue(plan);
  std::mutex report_lock;
  std::atomic<bool> stopped{false};
  // Kept as the exception itself: describing it may need memory a worker no longer has.
  std::exception_ptr harness_failure;
  // Checked before each new run only; a check already running is never cut short here.
  const auto stopping = [&] {
    return stopped.load() || (stop_starting != nullptr && stop_starting->load());
  };
  const auto work = [&] {
    // Nothing may escape a worker thread: that would end the process without a report.
    try {
      while (!stopping()) {
        const std::optional<RunQueue::Run> run = queue.next();
        if (!run)
          return;
        CheckResult result = run_check(*plan.checks[run->check], settings);
        result.round = run->round;
        // The reporter and the summary are touched only under this lock, so ended and fold never
        // run concurrently.
        const std::lock_guard<std::mutex> hold(report_lock);
        // Only a failure, not an interruption, triggers fail-fast. Runs already started on other
        // workers still finish and are reported.
        if (plan.fail_fast && result.outcome == Outcome::failed)
          stopped = true;
        reporter.ended(result);
        fold(std::move(result), summary.checks[run->check], summary);
      }
    } catch (...) {
      // `stopped` is set before taking the lock, so the other workers stop taking new runs as soon
      // as possible. Only the first exception is kept.
      stopped = true;
      const std::lock_guard<std::mutex> hold(report_lock);
      if (!harness_failure)
        harness_failure = std::current_exception();
    }
  };
  // A `threads` of 0 counts as 1 here, and there are never more workers than checks. A single
  // worker runs on the calling thread.
  const size_t workers = std::min(std::max<size_t>(plan.threads, 1), plan.checks.size());
  if (workers <= 1) {
    work();
  } else {
    std::vector<std::jthread> pool;
    pool.reserve(workers);
    for (size_t i = 0; i < workers; ++i)
      pool.emplace_back(work);
  }
  if (harness_failure)
    summary.harness_error = describe(harness_failure);
  // Counts whatever was planned but never folded. For example, 4 checks × 1 round that stop after
  // one pass and one failure leave 2 not run. A run whose report threw is never folded, so it
  // counts here too.
  summary.not_run =
      plan.checks.size() * plan.rounds - summary.passed - summary.failed - summary.interrupted;
  return summary;
}

}  // namespace varoro
