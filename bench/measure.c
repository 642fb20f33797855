/* measure RESULT_FILE PROGRAM [ARGUMENTS...]
 *
 * Runs PROGRAM to its end and writes "<wall seconds> <peak resident KiB> <exit status> <CPU
 * seconds>" to RESULT_FILE, which keeps the figures apart from whatever PROGRAM prints. The
 * peak is the largest of PROGRAM and every descendant it waited for, as the kernel reports
 * it to the waiting parent; CPU time, user and system, covers the same processes and moves
 * less than wall time when other work shares the machine. A signal death is written as
 * 128 + signal, as a shell would. */
#define _GNU_SOURCE
#include <spawn.h>
#include <stdio.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>

extern char** environ;

static double now_seconds(void) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (double)now.tv_sec + (double)now.tv_nsec / 1e9;
}

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: measure RESULT_FILE PROGRAM [ARGUMENTS...]\n");
    return 2;
  }
  const double start = now_seconds();
  pid_t pid;
  const int error = posix_spawnp(&pid, argv[2], NULL, NULL, argv + 2, environ);
  if (error != 0) {
    fprintf(stderr, "measure: cannot run %s: %s\n", argv[2], strerror(error));
    return 2;
  }
  int status = 0;
  struct rusage usage;
  if (wait4(pid, &status, 0, &usage) != pid) {
    perror("measure: wait4");
    return 2;
  }
  const double wall = now_seconds() - start;
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  FILE* result = fopen(argv[1], "w");
  if (result == NULL) {
    perror("measure: cannot write the result file");
    return 2;
  }
  const double cpu = (double)(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                     (double)(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  fprintf(result, "%.6f %ld %d %.6f\n", wall, usage.ru_maxrss, code, cpu);
  return fclose(result) == 0 ? 0 : 2;
}
