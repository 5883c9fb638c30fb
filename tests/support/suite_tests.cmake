# Run after a test program is built (cmake -P): writes OUT, a ctest file that
# registers one test per GoogleTest suite of PROGRAM, each running its whole
# suite in one process but for the tests excluded_tests names (the negative
# part of a --gtest_filter, set by excluded_tests.cmake when ctest reads the
# file). A sanitizer build pays a large start-up cost per process, and a
# suite in one process pays it once.
#   -DPROGRAM=<program> -DWORKDIR=<dir> -DENVIRONMENT=<NAME=value> -DOUT=<file>
execute_process(COMMAND ${PROGRAM} --gtest_list_tests
                WORKING_DIRECTORY ${WORKDIR}
                TIMEOUT 60
                RESULT_VARIABLE status
                OUTPUT_VARIABLE listing
                ERROR_VARIABLE errors)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} --gtest_list_tests failed (${status}):\n${errors}")
endif()

# A suite's line starts at the margin and ends with a dot, possibly followed
# by a comment naming its type parameter; its tests follow indented.
string(REPLACE ";" "," listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(script "")
foreach(line IN LISTS lines)
  if(line MATCHES "^([^ #][^ ]*)\\.( +#.*)?$")
    set(suite ${CMAKE_MATCH_1})
    string(APPEND script
      "add_test([=[${suite}]=] [==[${PROGRAM}]==] \"--gtest_filter=${suite}.*\${excluded_tests}\")\n"
      "set_tests_properties([=[${suite}]=] PROPERTIES WORKING_DIRECTORY [==[${WORKDIR}]==] "
      "ENVIRONMENT [==[${ENVIRONMENT}]==] FIXTURES_REQUIRED test_pki)\n")
  endif()
endforeach()
file(WRITE ${OUT} "${script}")
