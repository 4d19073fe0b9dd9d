# Writes the ctest entries of a GoogleTest program, one for each test suite
# rather than one for each test: a program built with the sanitizers costs
# most of a second of CPU to start and to check for leaks at its exit, and
# most unit tests take a small part of that. A failing suite's output names
# the failing test.
# Usage: cmake -D EXE=program -D OUT=file -D LABELS=label -D SKIP=regex -D ENV=VAR=value -P gtest_suites.cmake
execute_process(COMMAND "${EXE}" --gtest_list_tests OUTPUT_VARIABLE listing RESULT_VARIABLE rc TIMEOUT 120)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${EXE} --gtest_list_tests failed: ${rc}")
endif()
# A suite's line starts at the margin and ends its name with a dot; its
# tests' lines are indented and may carry parameters of any text.
string(REGEX MATCHALL "(^|\n)[^ \n#][^ \n]*\\." suites "${listing}")
set(content "")
foreach(suite IN LISTS suites)
  string(STRIP "${suite}" suite)
  string(REGEX REPLACE "\\.$" "" suite "${suite}")
  string(APPEND content "add_test([=[${suite}]=] [=[${EXE}]=] [=[--gtest_filter=${suite}.*]=])\n")
  string(APPEND content "set_tests_properties([=[${suite}]=] PROPERTIES LABELS [=[${LABELS}]=] "
                        "SKIP_REGULAR_EXPRESSION [=[${SKIP}]=] ENVIRONMENT [=[${ENV}]=])\n")
endforeach()
file(WRITE "${OUT}" "${content}")
