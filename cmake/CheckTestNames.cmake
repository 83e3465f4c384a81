# cmake -DEXECUTABLES="a;b;..." -P CheckTestNames.cmake
#
# A test's name is how a failure is found again, so it must not change from
# run to run, and it must say which case it is. For each GoogleTest
# executable: two --gtest_list_tests runs give the same list; no
# parameterised test is a bare index ("/3") or shows its parameter as raw
# bytes ("N-byte object <...>", which holds pointers that move between runs).
set(problems "")
foreach(exe IN LISTS EXECUTABLES)
    get_filename_component(name "${exe}" NAME)
    foreach(run 1 2)
        execute_process(COMMAND "${exe}" --gtest_list_tests
                        RESULT_VARIABLE rc OUTPUT_VARIABLE list${run} ERROR_QUIET
                        TIMEOUT 60)
        if(NOT rc EQUAL 0)
            string(APPEND problems "${name}: --gtest_list_tests failed (${rc})\n")
        endif()
    endforeach()
    if(NOT list1 STREQUAL list2)
        string(APPEND problems "${name}: two runs list different tests\n")
    endif()
    string(REPLACE "\n" ";" lines "${list1}")
    foreach(line IN LISTS lines)
        if(line MATCHES "byte object <")
            string(APPEND problems "${name}: a parameter printed as bytes: ${line}\n")
        endif()
        string(REGEX REPLACE " +#.*" "" bare "${line}")
        if(bare MATCHES "/[0-9]+\\.?$")
            string(APPEND problems "${name}: a case without a name: ${bare}\n")
        endif()
    endforeach()
endforeach()
list(LENGTH EXECUTABLES count)
if(count EQUAL 0)
    message(FATAL_ERROR "no test executables given")
endif()
if(problems)
    message(FATAL_ERROR "${problems}")
endif()
message(STATUS "${count} test executables: names stable and readable")
