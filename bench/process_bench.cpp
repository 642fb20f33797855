// One run of a program that does nothing, through the suite's runner and through the least a
// launcher can do, so that what the runner adds per run of zarn stands out.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "check.h"
#include "context.h"
#include "kit.h"
#include "process.h"

namespace {

char* tiny_argv[] = {const_cast<char*>(TINY_PROGRAM), nullptr};

void BM_BareSpawnWait(benchmark::State& state) {
  for (auto _ : state) {
    pid_t pid = 0;
    if (posix_spawn(&pid, TINY_PROGRAM, nullptr, nullptr, tiny_argv, environ) != 0) {
      state.SkipWithError("posix_spawn failed");
      break;
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
  }
}
BENCHMARK(BM_BareSpawnWait)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The floor's run: three pipes, both output streams polled to end of input, then the reap.
void BM_BareSpawnCapture(benchmark::State& state) {
  for (auto _ : state) {
    int input[2];
    int output[2];
    int error[2];
    if (::pipe2(input, O_CLOEXEC) != 0 || ::pipe2(output, O_CLOEXEC) != 0 ||
        ::pipe2(error, O_CLOEXEC) != 0) {
      state.SkipWithError("pipe2 failed");
      break;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input[0], 0);
    posix_spawn_file_actions_adddup2(&actions, output[1], 1);
    posix_spawn_file_actions_adddup2(&actions, error[1], 2);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, TINY_PROGRAM, &actions, nullptr, tiny_argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    for (const int fd : {input[0], input[1], output[1], error[1]})
      ::close(fd);
    if (spawned != 0) {
      state.SkipWithError("posix_spawn failed");
      break;
    }
    pollfd streams[2] = {{output[0], POLLIN, 0}, {error[0], POLLIN, 0}};
    char chunk[4096];
    for (int open_streams = 2; open_streams > 0;) {
      if (::poll(streams, 2, -1) < 0)
        continue;
      for (pollfd& stream : streams) {
        if (stream.fd < 0 || stream.revents == 0)
          continue;
        if (::read(stream.fd, chunk, sizeof chunk) <= 0) {
          ::close(stream.fd);
          stream.fd = -1;
          --open_streams;
        }
      }
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
  }
}
BENCHMARK(BM_BareSpawnCapture)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_RunProcess(benchmark::State& state) {
  varoro::ProcessOptions options;
  options.program = TINY_PROGRAM;
  for (auto _ : state) {
    benchmark::DoNotOptimize(varoro::run_process(options));
  }
}
BENCHMARK(BM_RunProcess)->Unit(benchmark::kMicrosecond)->UseRealTime();

// A check's run of zarn, with the tiny program in its place: the environment replaced and
// the output wrapped for the expectations.
varoro::Command tiny_live_command() {
  varoro::Command command = varoro::live_command("/tmp").args("list");
  command.program = TINY_PROGRAM;
  return command;
}

void run_command_loop(benchmark::State& state) {
  const varoro::Command command = tiny_live_command();
  for (auto _ : state) {
    try {
      benchmark::DoNotOptimize(varoro::run_command(command, "tiny program failed"));
    } catch (const varoro::CheckFailure& failure) {
      state.SkipWithError(failure.message().c_str());
      break;
    }
  }
}

void BM_RunCommand(benchmark::State& state) {
  run_command_loop(state);
}
BENCHMARK(BM_RunCommand)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Inside a harness run the kit also records the line that reproduces the run and watches
// for the program's exit so that it can report output held open.
void BM_RunCommandInCheck(benchmark::State& state) {
  const varoro::RunSettings settings;
  varoro::CheckContext context(settings, "bench");
  const varoro::ScopedCheckContext current(context);
  run_command_loop(state);
}
BENCHMARK(BM_RunCommandInCheck)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
