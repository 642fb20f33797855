# What a Windows cross build takes from this Debian machine, and how its tests run here.

# GoogleTest from Debian's sources, built with the cross compiler. Its own warnings are not
# ours to fix.
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest "${PROJECT_BINARY_DIR}/googletest" EXCLUDE_FROM_ALL SYSTEM)
foreach(target gtest gtest_main)
  target_compile_options(${target} PRIVATE -w)
endforeach()

# The C runtime's POSIX names (SIGHUP, sigset_t, gmtime_r), which the suite's reports and
# interfaces share with its POSIX build.
add_compile_definitions(_POSIX _POSIX_THREAD_SAFE_FUNCTIONS=200112L)

# nlohmann/json is header-only: the cross compiler sees that one directory, never the rest of
# the host's /usr/include.
set(windows_include "${PROJECT_BINARY_DIR}/windows-include")
file(MAKE_DIRECTORY "${windows_include}")
file(CREATE_LINK /usr/include/nlohmann "${windows_include}/nlohmann" SYMBOLIC)
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
target_include_directories(nlohmann_json::nlohmann_json SYSTEM INTERFACE "${windows_include}")

# Tests and every program they name run under Wine, in a prefix of this build tree. Wine shows
# this machine's root as drive Z:, so paths baked into the programs carry that drive.
# A tree only read, as lint reads it, needs no Wine.
if(CMAKE_CROSSCOMPILING)
  find_program(WINE64 wine64 PATHS /usr/lib/wine NO_DEFAULT_PATH)
  find_program(WINESERVER wineserver PATHS /usr/lib/wine NO_DEFAULT_PATH)
endif()
if(WINE64 AND WINESERVER)
  set(wine_run "${PROJECT_BINARY_DIR}/wine-run")
  file(CONFIGURE OUTPUT "${wine_run}" @ONLY CONTENT [=[#!/bin/sh
# Runs a Windows program of this build under Wine, in the build's own prefix; no Mono or
# Gecko installer is offered when the prefix is made.
export WINEPREFIX='@PROJECT_BINARY_DIR@/wine-prefix' WINEDEBUG=-all
export WINEDLLOVERRIDES='mscoree,mshtml='
# Wine's server and its service programs outlive the program that starts them and hold on to
# its standard streams, so a test runner would wait for them on that program's output. They
# are started first, on /dev/null, and stay a minute after the last program ends so that the
# next one finds them. The lock, which they must not keep, holds a concurrent first program
# back until they are up.
# Making the prefix restarts Wine's services, so it is done first, in a session of its own.
(
  flock 9
  if [ ! -e "$WINEPREFIX/system.reg" ]; then
    '@WINE64@' wineboot.exe --init </dev/null >/dev/null 2>&1 9>&-
    '@WINESERVER@' -w 9>&-
  fi
  if '@WINESERVER@' -p60 </dev/null >/dev/null 2>&1 9>&-; then
    '@WINE64@' cmd.exe /c exit </dev/null >/dev/null 2>&1 9>&-
  fi
) 9>>"$WINEPREFIX.lock"
exec '@WINE64@' "$@"
]=])
  file(CHMOD "${wine_run}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
       GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  set(CMAKE_CROSSCOMPILING_EMULATOR "${wine_run}")
  set(VARORO_RUN_PATH_PREFIX "Z:")
endif()
