# Writes the man page: TEMPLATE with @VERSION@ and @OPTIONS@ filled in, the options taken from
# the suite's own --help so that the page lists exactly what the program accepts.
# Invoked as: cmake -D SUITE=<suite> -D VERSION=<version> -D TEMPLATE=<in> -D OUTPUT=<page>
#             -P man_page.cmake
execute_process(COMMAND "${SUITE}" --help OUTPUT_VARIABLE usage RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${SUITE} --help failed (${status})")
endif()
# roff reads a backslash as an escape and a plain hyphen as one that may break a line.
string(REPLACE "\\" "\\e" usage "${usage}")
string(REPLACE "-" "\\-" usage "${usage}")
# One list item a line; the text's own semicolons are kept aside meanwhile.
string(REPLACE ";" "<semicolon>" usage "${usage}")
string(REPLACE "\n" ";" lines "${usage}")
set(OPTIONS "")
foreach(line IN LISTS lines)
  # "  --name VALUE   what it does": the option in bold, its value in italics.
  if(line MATCHES "^  (\\\\-\\\\-[^ ]+)( [^ ]+)?( +(.*))?$")
    string(APPEND OPTIONS ".TP\n\\fB${CMAKE_MATCH_1}\\fR")
    if(CMAKE_MATCH_2)
      string(APPEND OPTIONS "\\fI${CMAKE_MATCH_2}\\fR")
    endif()
    string(APPEND OPTIONS "\n${CMAKE_MATCH_4}\n")
  endif()
endforeach()
string(REPLACE "<semicolon>" ";" OPTIONS "${OPTIONS}")
configure_file("${TEMPLATE}" "${OUTPUT}" @ONLY)
