# Writes one CTest test per check of the suite, from the suite's own --list.
# Invoked as: cmake -D SUITE=<suite executable> -D OUTPUT=<file to write> -P discover_checks.cmake
execute_process(COMMAND "${SUITE}" --list
                OUTPUT_VARIABLE listing RESULT_VARIABLE status ERROR_VARIABLE errors)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${SUITE} --list failed (${status}): ${errors}")
endif()
string(REPLACE "\n" ";" names "${listing}")
set(content "")
foreach(name IN LISTS names)
  if(name)
    string(APPEND content
      "add_test([=[varoro_veda.${name}]=] [=[${SUITE}]=] --exact [=[${name}]=])\n"
      "set_tests_properties([=[varoro_veda.${name}]=] PROPERTIES LABELS suite)\n")
  endif()
endforeach()
file(WRITE "${OUTPUT}" "${content}")
