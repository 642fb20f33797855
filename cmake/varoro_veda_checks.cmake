# varoro_veda_list_checks(<suite executable> <variable>): sets <variable> to the names of the
# suite's checks, from its --list. The sharding and filter variables a CI job may have set
# are left out, so that every check is listed.
function(varoro_veda_list_checks suite variable)
  execute_process(
    COMMAND "${CMAKE_COMMAND}" -E env --unset=TESTBRIDGE_TEST_ONLY --unset=GTEST_TOTAL_SHARDS
            --unset=TEST_TOTAL_SHARDS "${suite}" --list
    OUTPUT_VARIABLE listing RESULT_VARIABLE status ERROR_VARIABLE errors)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${suite} --list failed (${status}): ${errors}")
  endif()
  string(STRIP "${listing}" listing)
  string(REPLACE "\n" ";" names "${listing}")
  set(${variable} "${names}" PARENT_SCOPE)
endfunction()
