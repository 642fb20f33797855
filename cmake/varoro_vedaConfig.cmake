# find_package(varoro_veda): the imported executable varoro_veda::varoro_veda and
# varoro_veda_add_tests(), which registers each of the suite's checks as a CTest test.
include("${CMAKE_CURRENT_LIST_DIR}/varoro_vedaTargets.cmake")
include("${CMAKE_CURRENT_LIST_DIR}/varoro_veda_checks.cmake")

# varoro_veda_add_tests(ZARN <target or path> [PREFIX <text>] [GOLDEN_DIR <dir>]
#                       [XML_OUTPUT_DIR <dir>])
# Adds one test per check, named <PREFIX><check> (PREFIX defaults to "varoro_veda."), that runs
# the check against ZARN: a target of this project, or a program path (relative paths are
# taken from the current source directory). GOLDEN_DIR replaces the suite's own golden files;
# XML_OUTPUT_DIR receives a JUnit report per test, <test name>.xml. Call it after
# enable_testing(), and after ZARN's add_executable() when ZARN is a target.
function(varoro_veda_add_tests)
  cmake_parse_arguments(PARSE_ARGV 0 arg "" "ZARN;PREFIX;GOLDEN_DIR;XML_OUTPUT_DIR" "")
  if(arg_UNPARSED_ARGUMENTS OR arg_KEYWORDS_MISSING_VALUES)
    message(FATAL_ERROR "varoro_veda_add_tests: unexpected or empty arguments: "
                        "${arg_UNPARSED_ARGUMENTS} ${arg_KEYWORDS_MISSING_VALUES}")
  endif()
  if(NOT DEFINED arg_ZARN)
    message(FATAL_ERROR "varoro_veda_add_tests: ZARN <target or path> is required")
  endif()
  if(NOT DEFINED arg_PREFIX)
    set(arg_PREFIX "varoro_veda.")
  endif()
  if(TARGET "${arg_ZARN}")
    set(zarn "$<TARGET_FILE:${arg_ZARN}>")
  else()
    cmake_path(ABSOLUTE_PATH arg_ZARN BASE_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}" NORMALIZE
               OUTPUT_VARIABLE zarn)
  endif()
  set(golden_options "")
  if(DEFINED arg_GOLDEN_DIR)
    cmake_path(ABSOLUTE_PATH arg_GOLDEN_DIR BASE_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}" NORMALIZE
               OUTPUT_VARIABLE golden_dir)
    set(golden_options --golden-dir "${golden_dir}")
  endif()

  set(report_dir "")
  if(DEFINED arg_XML_OUTPUT_DIR)
    cmake_path(ABSOLUTE_PATH arg_XML_OUTPUT_DIR BASE_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}"
               NORMALIZE OUTPUT_VARIABLE report_dir)
    file(MAKE_DIRECTORY "${report_dir}")
  endif()

  get_target_property(suite varoro_veda::varoro_veda LOCATION)
  varoro_veda_list_checks("${suite}" names)
  foreach(name IN LISTS names)
    set(test "${arg_PREFIX}${name}")
    set(report_options "")
    if(report_dir)
      set(report_options --junit-xml "${report_dir}/${test}.xml")
    endif()
    add_test(NAME "${test}"
             COMMAND varoro_veda::varoro_veda --exact "${name}" ${golden_options} ${report_options})
    set_tests_properties("${test}" PROPERTIES ENVIRONMENT "ZARN_BINARY=${zarn}"
                                              LABELS varoro_veda)
  endforeach()
endfunction()
