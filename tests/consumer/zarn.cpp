// This project's zarn: hands every command to the zarn it was built with. Built with
// BREAK_LIVE_LIST it exits 3 on `zarn live list` instead, a fault the suite must report.
#include <unistd.h>

#include <cstdio>
#include <string_view>

int main([[maybe_unused]] int argc, char** argv) {
#ifdef BREAK_LIVE_LIST
  if (argc == 3 && std::string_view(argv[1]) == "live" && std::string_view(argv[2]) == "list")
    return 3;
#endif
  ::execv(ZARN_DELEGATE, argv);
  std::perror(ZARN_DELEGATE);
  return 127;
}
