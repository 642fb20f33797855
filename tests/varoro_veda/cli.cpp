#include "cli.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <random>
#include <thread>

#include "failed_record.h"
#include "harness.h"
#include "interrupts.h"
#include "location.h"
#include "report.h"

namespace varoro {

namespace {

// The reporters `options` ask for, as one; null with `error` set when one cannot be made.
std::unique_ptr<Reporter> make_reporter(const HarnessOptions& options, std::ostream& out,
                                        bool color, std::string& error) {
  std::vector<std::unique_ptr<Reporter>> reporters;
  switch (options.format) {
    case ReportFormat::pretty:
      reporters.push_back(make_pretty_reporter(out, color, options.durations));
      break;
    case ReportFormat::json:
      reporters.push_back(make_json_reporter(out));
      break;
    case ReportFormat::tap:
      reporters.push_back(make_tap_reporter(out));
      break;
  }
  if (options.junit_path) {
    std::unique_ptr<Reporter> junit = make_junit_reporter(*options.junit_path, error);
    if (!junit)
      return nullptr;
    reporters.push_back(std::move(junit));
  }
  return make_tee_reporter(std::move(reporters));
}

// A seed that fits the --seed option, so that the printed one can be given back.
uint32_t fresh_seed() {
  std::random_device source;
  return std::uniform_int_distribution<uint32_t>(0, INT32_MAX)(source);
}

}  // namespace

int run_cli(std::span<const std::string_view> arguments, const std::vector<CheckEntry>& checks,
            std::ostream& out, std::ostream& err, const Surroundings& surroundings) {
  // Two checks of one name could not be told apart in a report or picked alone by a filter.
  if (const std::string clash = duplicate_name(checks); !clash.empty()) {
    err << "varoro_veda: " << clash << "\n";
    return 2;
  }
  ParsedOptions parsed = parse_options(arguments);
  if (parsed.error.empty())
    parsed.error = apply_environment(parsed.options);
  if (!parsed.error.empty()) {
    err << "varoro_veda: " << parsed.error << "\n";
    return 2;
  }
  HarnessOptions& options = parsed.options;
  if (options.help) {
    out << usage();
    return 0;
  }
  if (options.version) {
    out << version_text(own_location(), options.settings.golden_dir);
    return 0;
  }
  RunPlan plan;
  plan.checks = select_checks(checks, options);
  if (options.last_failed && !surroundings.failed_record.empty())
    plan.checks = only_failed(plan.checks, read_failed_record(surroundings.failed_record));
  if (options.list) {
    for (const CheckEntry* entry : plan.checks)
      out << entry->name << "\n";
    return 0;
  }
  plan.rounds = options.rounds;
  plan.fail_fast = options.fail_fast;
  if (options.shuffle)
    plan.seed = options.seed ? *options.seed : fresh_seed();
  plan.threads =
      options.threads != 0 ? options.threads : std::max(1u, std::thread::hardware_concurrency());

  std::string error;
  const char* no_color = std::getenv("NO_COLOR");
  const bool color = surroundings.out_is_terminal && (no_color == nullptr || *no_color == '\0');
  const std::unique_ptr<Reporter> reporter = make_reporter(options, out, color, error);
  if (!reporter) {
    err << "varoro_veda: " << error << "\n";
    return 2;
  }

  // The run goes on to a finished report whatever fails on the way, so that the JUnit file
  // and the last JSON event are written wherever they still can be.
  std::string harness_error;
  const auto attempt = [&harness_error](const auto& step) {
    try {
      step();
    } catch (const std::exception& failure) {
      if (harness_error.empty())
        harness_error = std::string("the harness failed: ") + failure.what();
    }
  };
  const auto start = std::chrono::steady_clock::now();
  RunSummary summary;
  // The watch lasts until the report is out, so that a second signal cannot end the suite
  // before it reports, and a closed output cannot end it at all.
  const InterruptWatch interrupts;
  options.settings.cancel_fd = interrupts.cancel_fd();
  attempt([&] {
    reporter->started(
        {plan.checks.size(), plan.rounds, plan.seed, std::chrono::system_clock::now()});
  });
  const std::atomic<bool> nothing_may_start{true};
  attempt([&] {
    summary = run_checks(plan, *reporter, options.settings,
                         harness_error.empty() ? &interrupts.interrupted() : &nothing_may_start);
  });
  summary.interrupt_signal = interrupts.signal();
  if (harness_error.empty())
    harness_error = summary.harness_error;
  summary.harness_error = harness_error;
  summary.filtered_out = checks.size() - plan.checks.size();
  summary.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  attempt([&] { reporter->finished(summary); });
  if (!harness_error.empty()) {
    err << "varoro_veda: " << harness_error << "\n";
    return 1;
  }
  if (summary.interrupt_signal != 0)
    return 128 + summary.interrupt_signal;
  if (!surroundings.failed_record.empty()) {
    std::vector<std::string_view> failed;
    for (const CheckTally& tally : summary.checks) {
      if (tally.failed > 0)
        failed.push_back(tally.entry->name);
    }
    const std::string record_error = write_failed_record(surroundings.failed_record, failed);
    // Where the suite is installed read-only, only a user who asked for the record hears of it.
    if (!record_error.empty() && options.last_failed)
      err << "varoro_veda: " << record_error << "\n";
  }
  return summary.failed == 0 ? 0 : 1;
}

}  // namespace varoro
