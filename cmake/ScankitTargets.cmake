# Helpers shared by the subsystem folders.

# scankit_sources(<var> <dir>...): every .cpp/.c of the given folders.
# New files are picked up at the next build without touching a CMakeLists.
function(scankit_sources var)
    set(files)
    foreach(dir IN LISTS ARGN)
        file(GLOB found CONFIGURE_DEPENDS ${dir}/*.cpp ${dir}/*.c)
        list(APPEND files ${found})
    endforeach()
    set(${var} ${files} PARENT_SCOPE)
endfunction()

# scankit_add_test(<name> SOURCES ... LIBS ...): one GoogleTest executable
# registered test by test with CTest (names prefixed by PREFIX, if given);
# every test has a time limit so a
# fault fails it instead of hanging the run.
function(scankit_add_test name)
    cmake_parse_arguments(T "" "TIMEOUT;PREFIX" "SOURCES;LIBS" ${ARGN})
    if(NOT T_TIMEOUT)
        set(T_TIMEOUT 120)
    endif()
    add_executable(${name} ${T_SOURCES} ${PROJECT_SOURCE_DIR}/tests/support/IpcNamespace.cpp)
    target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main
                          Threads::Threads)
    target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src
                               ${PROJECT_SOURCE_DIR}/include ${PROJECT_SOURCE_DIR}/tests)
    target_compile_definitions(${name} PRIVATE
        SCANKIT_TEST_DATA_DIR="${PROJECT_SOURCE_DIR}/tests"
        SCANKIT_BUILD_LIB_DIR="${SCANKIT_OUT_DIR}"
        SCANKIT_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
        SCANKIT_FAKEUSB_LIB="${CMAKE_BINARY_DIR}/fakeusb/libusb-1.0.so.0")
    add_dependencies(${name} fakeusb)
    set(T_ENV "")
    if(SCANKIT_SANITIZE)
        # Leaks inside the C library that tests provoke (see the file).
        set(T_ENV ENVIRONMENT "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/support/lsan.supp")
    endif()
    # The parameters have names (each suite's name generator), so a test's
    # name is Suite.Test/name; NO_PRETTY_VALUES keeps gtest's printed value
    # of the parameter out of it.
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 TEST_PREFIX "${T_PREFIX}" NO_PRETTY_VALUES
                         PROPERTIES TIMEOUT ${T_TIMEOUT} ${T_ENV})
    set_property(GLOBAL APPEND PROPERTY SCANKIT_TEST_EXECUTABLES ${name})
endfunction()
