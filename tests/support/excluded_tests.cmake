# Read by ctest ahead of a test program's suites (cmake script mode): turns
# exclude_file, one GoogleTest name pattern a line ([Instance/]Suite.Test[/Param],
# * for any text) with a # starting a comment, into excluded_tests, the
# negative part of a --gtest_filter ("-Pattern:Pattern"). With no file it is
# empty and every test runs.
set(excluded_tests "")
if(NOT exclude_file STREQUAL "")
  if(NOT EXISTS "${exclude_file}")
    message(FATAL_ERROR "the list of excluded tests ${exclude_file} is missing")
  endif()
  file(STRINGS "${exclude_file}" exclude_lines)
  set(exclude_patterns "")
  foreach(line IN LISTS exclude_lines)
    string(REGEX REPLACE "#.*" "" line "${line}")
    string(STRIP "${line}" line)
    if(line MATCHES "[ \t:]")
      message(FATAL_ERROR "${exclude_file}: one test name pattern a line, not \"${line}\"")
    endif()
    if(NOT line STREQUAL "")
      list(APPEND exclude_patterns "${line}")
    endif()
  endforeach()
  if(exclude_patterns)
    list(JOIN exclude_patterns ":" excluded_tests)
    set(excluded_tests "-${excluded_tests}")
  endif()
endif()
