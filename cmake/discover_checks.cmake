# Writes one CTest test per check of the suite, from the suite's own --list.
# Invoked as: cmake -D SUITE=<suite executable> -D OUTPUT=<file to write> -P discover_checks.cmake
include("${CMAKE_CURRENT_LIST_DIR}/varoro_veda_checks.cmake")
varoro_veda_list_checks("${SUITE}" names)
set(content "")
foreach(name IN LISTS names)
  string(APPEND content
    "add_test([=[varoro_veda.${name}]=] [=[${SUITE}]=] --exact [=[${name}]=])\n"
    "set_tests_properties([=[varoro_veda.${name}]=] PROPERTIES LABELS suite)\n")
endforeach()
file(WRITE "${OUTPUT}" "${content}")
