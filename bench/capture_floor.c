/* capture_floor PROGRAM [ARGUMENTS...]
 *
 * The least a runner must do to capture a program's two streams into memory: start it with
 * an empty standard input, poll both pipes, read each into a buffer that grows by doubling,
 * and reap it. Prints "stdout <bytes> stderr <bytes> exit <status>" once it has all of it,
 * so that a benchmark can see the capture was whole. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

enum { kMinimumRead = 64 * 1024 };

struct buffer {
  char* data;
  size_t size;
  size_t capacity;
};

/* Reads what is ready on `fd` into `buffer`; returns 0 at end of input, -1 on error. */
static int read_some(int fd, struct buffer* buffer) {
  if (buffer->capacity - buffer->size < kMinimumRead) {
    size_t capacity = buffer->capacity == 0 ? kMinimumRead : buffer->capacity * 2;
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
      return got > 0;
    }
    if (errno != EINTR)
      return -1;
  }
}

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: capture_floor PROGRAM [ARGUMENTS...]\n");
    return 2;
  }
  int input[2], output[2], error[2];
  if (pipe2(input, O_CLOEXEC) != 0 || pipe2(output, O_CLOEXEC) != 0 ||
      pipe2(error, O_CLOEXEC) != 0) {
    perror("capture_floor: pipe2");
    return 2;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, input[0], 0);
  posix_spawn_file_actions_adddup2(&actions, output[1], 1);
  posix_spawn_file_actions_adddup2(&actions, error[1], 2);
  pid_t pid;
  const int spawn_error = posix_spawn(&pid, argv[1], &actions, NULL, argv + 1, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawn_error != 0) {
    fprintf(stderr, "capture_floor: cannot run %s: %s\n", argv[1], strerror(spawn_error));
    return 2;
  }
  close(input[0]);
  close(input[1]);
  close(output[1]);
  close(error[1]);

  struct buffer buffers[2] = {{NULL, 0, 0}, {NULL, 0, 0}};
  struct pollfd streams[2] = {{output[0], POLLIN, 0}, {error[0], POLLIN, 0}};
  int open_streams = 2;
  while (open_streams > 0) {
    if (poll(streams, 2, -1) < 0) {
      if (errno == EINTR)
        continue;
      perror("capture_floor: poll");
      return 2;
    }
    for (int i = 0; i < 2; ++i) {
      if (streams[i].fd < 0 || streams[i].revents == 0)
        continue;
      const int more = read_some(streams[i].fd, &buffers[i]);
      if (more < 0) {
        perror("capture_floor: read");
        return 2;
      }
      if (more == 0) {
        close(streams[i].fd);
        streams[i].fd = -1;
        --open_streams;
      }
    }
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      perror("capture_floor: waitpid");
      return 2;
    }
  }
  printf("stdout %zu stderr %zu exit %d\n", buffers[0].size, buffers[1].size,
         WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
  free(buffers[0].data);
  free(buffers[1].data);
  return 0;
}
