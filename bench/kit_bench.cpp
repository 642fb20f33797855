// A sandbox home made and released, as every check does once, against the system calls it
// cannot do without.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "check.h"
#include "kit.h"

namespace {

void BM_MakeSandboxRelease(benchmark::State& state) {
  for (auto _ : state) {
    try {
      const varoro::Sandbox sandbox = varoro::make_sandbox();
      benchmark::DoNotOptimize(sandbox.home());
    } catch (const varoro::CheckFailure& failure) {
      state.SkipWithError(failure.message().c_str());
      break;
    }
  }
}
BENCHMARK(BM_MakeSandboxRelease)->Unit(benchmark::kMicrosecond)->UseRealTime();

// mkdtemp, the .claude directory, the settings file, and their removal by name.
void BM_BareSandboxRelease(benchmark::State& state) {
  const char* tmpdir = std::getenv("TMPDIR");
  const std::string pattern =
      std::string(tmpdir != nullptr && *tmpdir != '\0' ? tmpdir : "/tmp") + "/varoro_veda-XXXXXX";
  const std::string settings = varoro::host_settings_json(varoro::zarn_binary());
  for (auto _ : state) {
    std::string home = pattern;
    if (::mkdtemp(home.data()) == nullptr) {
      state.SkipWithError("mkdtemp failed");
      break;
    }
    const std::string claude = home + "/.claude";
    const std::string file = claude + "/settings.json";
    ::mkdir(claude.c_str(), 0777);
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    benchmark::DoNotOptimize(::write(fd, settings.data(), settings.size()));
    ::close(fd);
    ::unlink(file.c_str());
    ::rmdir(claude.c_str());
    ::rmdir(home.c_str());
  }
}
BENCHMARK(BM_BareSandboxRelease)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
