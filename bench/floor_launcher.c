/* floor_launcher ZARN THREADS
 *
 * The floor the suite's whole run is measured against. It does what the fifteen checks do
 * to the machine and nothing more: the same sandbox homes and fixture files, the same runs
 * of ZARN (argument vectors, environment, working directories) with both streams captured
 * into memory, and the same trees removed, on THREADS threads taking the checks in the
 * registry's order. It asserts nothing and reports nothing, so the gap between the two is
 * what the harness, the fixture kit and the expectations cost. */
#define _GNU_SOURCE
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <pthread.h>
#include <spawn.h>
#include <stdarg.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

/* Chooses what lay_out_fixture adds to the sandbox home before zarn runs; with kNone the home
   holds only the .claude settings that every run gets. */
enum fixture { kNone, kRepo, kContext, kOneAgent, kOneLiveAgent, kThreeAgents };

/* One row of the run: name labels every failure message, a nonzero in_repo starts zarn inside
   home/repo, and arguments follow "live" up to the first NULL or the fourth entry. */
struct check {
  const char* name;
  enum fixture fixture;
  int in_repo;
  const char* arguments[4];
};

/* Workers claim rows through next_check in table order; each row costs one fresh home, one run of
   zarn and one removal. */
static const struct check kChecks[] = {
    {"fork_invalid_src_id_rejected", kRepo, 1, {"fork", "../etc/passwd", "safe-new"}},
    {"fork_no_context_exits_1", kRepo, 1, {"fork", "ghost-src", "ghost-new"}},
    {"golden_clear_psyche_none", kNone, 0, {"clear-psyche", "testid"}},
    {"golden_context_save", kNone, 0, {"context-save", "testid", "inline-summary"}},
    {"golden_list_empty", kNone, 0, {"list"}},
    {"golden_list_psyches_empty", kNone, 0, {"list-psyches"}},
    {"golden_psyche_download_exists", kContext, 0, {"psyche-download", "testid"}},
    {"golden_psyche_download_none", kNone, 0, {"psyche-download", "testid"}},
    {"golden_pulse_wait_too_short", kNone, 0, {"pulse-wait", "10"}},
    {"golden_unknown_cmd", kNone, 0, {"foobar"}},
    {"pick_spec_all_online_agents_emits_all_live", kOneLiveAgent, 1, {"pick-spec"}},
    {"pick_spec_one_offline_agent_emits_auto", kOneAgent, 1, {"pick-spec"}},
    {"pick_spec_resolve_invalid_id_returns_error",
     kRepo,
     1,
     {"pick-spec", "--resolve", "../etc/passwd"}},
    {"pick_spec_three_offline_agents_emits_pick_sorted_by_recency", kThreeAgents, 1, {"pick-spec"}},
    {"pick_spec_zero_agents_emits_prompt_new", kRepo, 1, {"pick-spec"}},
};
/* Bounds both the claim loop in worker and the size of the thread pool in main. */
enum { kCheckCount = sizeof kChecks / sizeof kChecks[0] };

static const char kOneAgentRegistry[] =
    "{\"version\":2,\"ids\":[{\"id\":\"doyle\",\"last_active\":\"2026-05-10T14:00:00Z\"}],"
    "\"last_used\":\"doyle\"}";

/* Set once in main before any thread starts and only read afterwards, so the workers share it
   without a lock. */
static const char* zarn;
static const char* temporary_directory;
/* The inherited environment less HOME, USERPROFILE and KIV_HOME: each run appends its own. */
static char** inherited;
static size_t inherited_count;
/* Index of the next unclaimed row; atomic_fetch_add gives each index to exactly one worker. */
static atomic_size_t next_check;

static _Noreturn void fail(const char* check, const char* format, ...) {
  /* Saved first because the fprintf calls below may change errno; exit ends the whole process, so
     one failed check also stops the checks still running. */
  const int error = errno;
  va_list arguments;
  va_start(arguments, format);
  fprintf(stderr, "floor_launcher: %s: ", check);
  vfprintf(stderr, format, arguments);
  fprintf(stderr, ": %s\n", strerror(error));
  va_end(arguments);
  exit(1);
}

/* `home` followed by `tail` in `file` (PATH_MAX bytes); a path that does not fit stops. */
static void in_home(const char* check, char* file, const char* home, const char* tail) {
  /* snprintf returns the length it wanted, so PATH_MAX or more means the path was cut;
     ENAMETOOLONG makes fail print that reason. */
  if (snprintf(file, PATH_MAX, "%s%s", home, tail) >= PATH_MAX) {
    errno = ENAMETOOLONG;
    fail(check, "%s%s", home, tail);
  }
}

static void make_directory(const char* check, const char* home, const char* tail) {
  char directory[PATH_MAX];
  in_home(check, directory, home, tail);
  /* EEXIST is accepted, so a directory that already exists counts as made. */
  if (mkdir(directory, 0777) != 0 && errno != EEXIST)
    fail(check, "mkdir %s", directory);
}

static void write_file(const char* check, const char* home, const char* tail, const char* bytes) {
  char file[PATH_MAX];
  in_home(check, file, home, tail);
  const int fd = open(file, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0)
    fail(check, "open %s", file);
  size_t left = strlen(bytes);
  /* Loops over short writes and retries EINTR; an empty `bytes`, as for the ready file, skips the
     loop and leaves an empty file. */
  while (left > 0) {
    const ssize_t written = write(fd, bytes, left);
    if (written < 0) {
      if (errno == EINTR)
        continue;
      fail(check, "write %s", file);
    }
    bytes += written;
    left -= (size_t)written;
  }
  if (close(fd) != 0)
    fail(check, "close %s", file);
}

/* gmtime_r rather than gmtime: several checks lay out fixtures at once. */
static void utc_timestamp(time_t instant, char* text, size_t size) {
  struct tm parts;
  /* gmtime_r fills the caller's struct instead of storage shared by all threads. */
  gmtime_r(&instant, &parts);
  strftime(text, size, "%Y-%m-%dT%H:%M:%SZ", &parts);
}

/* Parents come before children because mkdir creates one level only. */
static void lay_out_registry(const char* check, const char* home, const char* registry) {
  make_directory(check, home, "/repo");
  make_directory(check, home, "/repo/.claude");
  write_file(check, home, "/repo/.claude/LIVE_AGENT_IDS.json", registry);
}

static void lay_out_fixture(const struct check* check, const char* home) {
  /* Holds either info.json or the three-agent registry; snprintf cuts anything longer than 1024
     bytes. */
  char text[1024];
  switch (check->fixture) {
    case kNone:
      break;
    case kRepo:
      make_directory(check->name, home, "/repo");
      break;
    case kContext:
      make_directory(check->name, home, "/.kiv");
      make_directory(check->name, home, "/.kiv/psyches");
      make_directory(check->name, home, "/.kiv/psyches/tracked");
      write_file(check->name, home, "/.kiv/psyches/tracked/testid.md", "test context");
      break;
    case kOneAgent:
      lay_out_registry(check->name, home, kOneAgentRegistry);
      break;
    case kOneLiveAgent:
      lay_out_registry(check->name, home, kOneAgentRegistry);
      make_directory(check->name, home, "/.kiv");
      make_directory(check->name, home, "/.kiv/zarnery");
      make_directory(check->name, home, "/.kiv/zarnery/doyle");
      write_file(check->name, home, "/.kiv/zarnery/doyle/ready", "");
      /* The launcher stands in for the agent, as the suite's own process does. */
      snprintf(text, sizeof text,
               "{\"zarn_id\":\"doyle\",\"started\":\"2026-05-10T14:00:00Z\",\"mode\":\"test\","
               "\"pid\":%ld,\"session_id\":\"sess-1\",\"state\":\"live\",\"parent_pid\":null,"
               "\"parent_id\":null,\"agent_id\":null,\"cwd\":null}",
               (long)getpid());
      write_file(check->name, home, "/.kiv/zarnery/doyle/info.json", text);
      break;
    case kThreeAgents: {
      /* Times are relative to now, so the recency order is fixed whatever the clock: three_hours
         (now - 10800) is newest, one_day (now - 86400) next, five_days (now - 432000) oldest,
         while the ids are written in another order. */
      const time_t now = time(NULL);
      char five_days[32], three_hours[32], one_day[32];
      utc_timestamp(now - 5 * 86400, five_days, sizeof five_days);
      utc_timestamp(now - 3 * 3600, three_hours, sizeof three_hours);
      utc_timestamp(now - 86400, one_day, sizeof one_day);
      snprintf(text, sizeof text,
               "{\"version\":2,\"ids\":[{\"id\":\"deployah\",\"last_active\":\"%s\"},"
               "{\"id\":\"doyle\",\"last_active\":\"%s\"},"
               "{\"id\":\"todlando\",\"last_active\":\"%s\"}],\"last_used\":\"doyle\"}",
               five_days, three_hours, one_day);
      lay_out_registry(check->name, home, text);
      break;
    }
  }
}

struct buffer {
  char* data;
  size_t size;
  size_t capacity;
};

enum { kMinimumRead = 64 * 1024 };

/* Reads what is ready on `fd`; returns 0 at end of input, -1 on error. */
static int read_some(int fd, struct buffer* buffer) {
  /* Grows when less than 64 KiB is free: the first call allocates 65536 bytes, then each growth
     doubles, and after doubling from C at least C bytes are free. */
  if (buffer->capacity - buffer->size < kMinimumRead) {
    const size_t capacity = buffer->capacity == 0 ? kMinimumRead : buffer->capacity * 2;
    char* grown = realloc(buffer->data, capacity);
    if (grown == NULL)
      return -1;
    buffer->data = grown;
    buffer->capacity = capacity;
  }
  for (;;) {
    const ssize_t got = read(fd, buffer->data + buffer->size, buffer->capacity - buffer->size);
    if (got >= 0) {
      buffer->size += (size_t)got;
      /* A read of zero bytes is end of input on a pipe, so this yields 1 for data and 0 for end. */
      return got > 0;
    }
    if (errno != EINTR)
      return -1;
  }
}

static void run_zarn(const struct check* check, const char* home) {
  /* Seven slots: program, "live", up to four check arguments and a NULL; unset slots start as
     NULL, so the vector is always terminated. */
  char* argv[7] = {(char*)zarn, "live"};
  for (size_t i = 0; i < 4 && check->arguments[i] != NULL; ++i) {
    argv[2 + i] = (char*)check->arguments[i];
  }
  /* The home is shorter than PATH_MAX, and each margin covers its prefix: "KIV_HOME=" plus "/.kiv"
     is 14 bytes, within 16. */
  char home_entry[PATH_MAX + 8], profile_entry[PATH_MAX + 16], kiv_entry[PATH_MAX + 16];
  snprintf(home_entry, sizeof home_entry, "HOME=%s", home);
  snprintf(profile_entry, sizeof profile_entry, "USERPROFILE=%s", home);
  snprintf(kiv_entry, sizeof kiv_entry, "KIV_HOME=%s/.kiv", home);
  /* Three added entries plus the NULL; envp holds pointers only, to inherited strings and these
     stack buffers, which outlive posix_spawn. */
  char** envp = malloc((inherited_count + 4) * sizeof *envp);
  if (envp == NULL)
    fail(check->name, "malloc");
  memcpy(envp, inherited, inherited_count * sizeof *envp);
  envp[inherited_count] = home_entry;
  envp[inherited_count + 1] = profile_entry;
  envp[inherited_count + 2] = kiv_entry;
  envp[inherited_count + 3] = NULL;

  int input[2], output[2], error[2];
  /* O_CLOEXEC keeps other workers' children from inheriting this run's write ends, which would
     hold off end of input here until those children exited; dup2 in the child clears the flag on
     0, 1 and 2. */
  if (pipe2(input, O_CLOEXEC) != 0 || pipe2(output, O_CLOEXEC) != 0 ||
      pipe2(error, O_CLOEXEC) != 0) {
    fail(check->name, "pipe2");
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  char repo[PATH_MAX];
  /* The directory change happens in the child alone, because threads share one working directory
     and chdir here would move every worker. */
  if (check->in_repo) {
    in_home(check->name, repo, home, "/repo");
    posix_spawn_file_actions_addchdir_np(&actions, repo);
  }
  posix_spawn_file_actions_adddup2(&actions, input[0], 0);
  posix_spawn_file_actions_adddup2(&actions, output[1], 1);
  posix_spawn_file_actions_adddup2(&actions, error[1], 2);
  pid_t pid;
  /* posix_spawn returns its error instead of setting errno; storing it in errno lets fail print
     it. */
  errno = posix_spawn(&pid, zarn, &actions, NULL, argv, envp);
  posix_spawn_file_actions_destroy(&actions);
  free(envp);
  if (errno != 0)
    fail(check->name, "spawn %s", zarn);
  /* Closing both input ends gives the child end of input at once; closing the write ends lets end
     of input on output[0] and error[0] arrive once the child and its descendants close theirs. */
  close(input[0]);
  close(input[1]);
  close(output[1]);
  close(error[1]);

  struct buffer buffers[2] = {{NULL, 0, 0}, {NULL, 0, 0}};
  struct pollfd streams[2] = {{output[0], POLLIN, 0}, {error[0], POLLIN, 0}};
  int open_streams = 2;
  /* Both streams are drained together, so a child blocked on a full pipe is never left waiting
     while the launcher reads the other one. */
  while (open_streams > 0) {
    if (poll(streams, 2, -1) < 0) {
      if (errno == EINTR)
        continue;
      fail(check->name, "poll");
    }
    for (int i = 0; i < 2; ++i) {
      /* poll skips entries with a negative fd; a hang-up sets revents, and read_some then sees end
         of input. */
      if (streams[i].fd < 0 || streams[i].revents == 0)
        continue;
      const int more = read_some(streams[i].fd, &buffers[i]);
      if (more < 0)
        fail(check->name, "read");
      if (more == 0) {
        close(streams[i].fd);
        streams[i].fd = -1;
        --open_streams;
      }
    }
  }
  int status;
  /* The reap collects the exit status, which nothing reads. */
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR)
      fail(check->name, "waitpid");
  }
  /* The captured bytes are discarded: the floor pays for the capture and inspects nothing. */
  free(buffers[0].data);
  free(buffers[1].data);
}

/* Empties the directory open at `fd` (taking ownership), depth first, never following a
 * link. The entry's type from readdir spares a stat of each name. */
static void empty_directory(int fd) {
  /* On success the DIR owns fd and closedir closes it; on failure fd is closed here, so ownership
     passes either way. */
  DIR* directory = fdopendir(fd);
  if (directory == NULL) {
    close(fd);
    return;
  }
  const struct dirent* entry;
  while ((entry = readdir(directory)) != NULL) {
    const char* name = entry->d_name;
    if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0)
      continue;
    /* When the filesystem leaves d_type as DT_UNKNOWN, fstatat without following links decides, so
       a link to a directory is unlinked as a file. */
    int is_directory = entry->d_type == DT_DIR;
    if (entry->d_type == DT_UNKNOWN) {
      struct stat info;
      is_directory = fstatat(fd, name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(info.st_mode);
    }
    if (is_directory) {
      /* O_NOFOLLOW makes the open fail on a symbolic link; the child is emptied first because
         AT_REMOVEDIR needs an empty directory, and any removal that fails here makes the rmdir in
         run_check fail. */
      const int child = openat(fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (child >= 0)
        empty_directory(child);
      unlinkat(fd, name, AT_REMOVEDIR);
    } else {
      unlinkat(fd, name, 0);
    }
  }
  closedir(directory);
}

static void run_check(const struct check* check) {
  char home[PATH_MAX];
  /* mkdtemp replaces the six X characters in place, giving each check its own home, so checks
     running at once share no files. */
  in_home(check->name, home, temporary_directory, "/varoro_veda-XXXXXX");
  if (mkdtemp(home) == NULL)
    fail(check->name, "mkdtemp %s", home);
  make_directory(check->name, home, "/.claude");
  char settings[2 * PATH_MAX + 64];
  /* The build's own path needs no JSON escaping. */
  snprintf(settings, sizeof settings,
           "{\"env\":{\"ZARN\":\"%s\",\"LIVE\":\"%s live\"},\"hooks\":{}}", zarn, zarn);
  write_file(check->name, home, "/.claude/settings.json", settings);
  /* The settings file comes before the fixture, so each fixture only adds to a home that already
     holds .claude. */
  lay_out_fixture(check, home);

  run_zarn(check, home);

  /* If the open fails nothing is emptied, and the rmdir below fails and stops the process. */
  const int fd = open(home, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0)
    empty_directory(fd);
  if (rmdir(home) != 0)
    fail(check->name, "rmdir %s", home);
}

static void* worker(void* unused) {
  (void)unused;
  /* Claims go in table order, though runs may finish in any order. */
  for (size_t i = atomic_fetch_add(&next_check, 1); i < kCheckCount;
       i = atomic_fetch_add(&next_check, 1)) {
    run_check(&kChecks[i]);
  }
  return NULL;
}

/* Matching includes the "=", so "HOMEPAGE=x" stays: its first five bytes are "HOMEP", not "HOME=". */
static int replaced(const char* entry) {
  static const char* const kNames[] = {"HOME=", "USERPROFILE=", "KIV_HOME="};
  for (size_t i = 0; i < 3; ++i) {
    if (strncmp(entry, kNames[i], strlen(kNames[i])) == 0)
      return 1;
  }
  return 0;
}

int main(int argc, char** argv) {
  /* atoi gives 0 for text such as "abc", so that and "0" both print the usage. */
  if (argc != 3 || atoi(argv[2]) < 1) {
    fprintf(stderr, "usage: floor_launcher ZARN THREADS\n");
    return 2;
  }
  zarn = argv[1];
  const size_t threads = (size_t)atoi(argv[2]);
  const char* tmpdir = getenv("TMPDIR");
  /* An empty TMPDIR is treated as unset. */
  temporary_directory = tmpdir != NULL && *tmpdir != '\0' ? tmpdir : "/tmp";

  size_t count = 0;
  while (environ[count] != NULL)
    ++count;
  /* Sized for every entry though the three replaced names are skipped; the pointers alias
     environ's strings. */
  inherited = malloc((count + 1) * sizeof *inherited);
  if (inherited == NULL)
    return 1;
  for (size_t i = 0; i < count; ++i) {
    if (!replaced(environ[i]))
      inherited[inherited_count++] = environ[i];
  }

  pthread_t pool[kCheckCount];
  /* More threads than rows would find nothing to claim, so THREADS 32 starts 15 workers. */
  const size_t workers = threads < kCheckCount ? threads : kCheckCount;
  for (size_t i = 0; i < workers; ++i) {
    if (pthread_create(&pool[i], NULL, worker, NULL) != 0) {
      fprintf(stderr, "floor_launcher: cannot start a thread\n");
      return 1;
    }
  }
  for (size_t i = 0; i < workers; ++i)
    pthread_join(pool[i], NULL);
  /* Freed only after every join, since each run_zarn copies from it. */
  free(inherited);
  return 0;
}
