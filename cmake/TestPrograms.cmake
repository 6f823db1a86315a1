# The target korvo_tests builds what the test suite runs and no more: every program made under
# tests/ and fuzz/ (a tool no test runs is marked KORVO_NOT_RUN_BY_TESTS), and the installed
# programs and manual page, which the install tests install. Benchmarks and tools stay in the
# default build.

# korvo_programs_under(DIR OUT): the executables made in DIR and the folders below it.
function(korvo_programs_under Dir Out)
    set(Found)
    get_property(Targets DIRECTORY ${Dir} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(Target ${Targets})
        get_target_property(Type ${Target} TYPE)
        get_target_property(NotRun ${Target} KORVO_NOT_RUN_BY_TESTS)
        if(Type STREQUAL "EXECUTABLE" AND NOT NotRun)
            list(APPEND Found ${Target})
        endif()
    endforeach()
    get_property(Folders DIRECTORY ${Dir} PROPERTY SUBDIRECTORIES)
    foreach(Folder ${Folders})
        korvo_programs_under(${Folder} Below)
        list(APPEND Found ${Below})
    endforeach()
    set(${Out} ${Found} PARENT_SCOPE)
endfunction()

korvo_programs_under(${PROJECT_SOURCE_DIR}/tests KORVO_TEST_PROGRAMS)
korvo_programs_under(${PROJECT_SOURCE_DIR}/fuzz KORVO_FUZZ_PROGRAMS)

add_custom_target(korvo_tests)
add_dependencies(korvo_tests ${KORVO_TEST_PROGRAMS} ${KORVO_FUZZ_PROGRAMS})
if(TARGET korvo_programs)
    add_dependencies(korvo_tests korvo_programs korvo_manpage)
endif()

# GoogleTest and the standard headers the tests include, precompiled once and reused by every
# test program, so that no test file parses them again. A precompiled header serves only
# compilations with the same code-generation options: the test programs are all compiled with
# -fPIC, which Qt requires of the programs that link it (POSITION_INDEPENDENT_CODE would give
# executables -fPIE, which a header made with -fPIC does not serve).
file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/tests/test_headers.cpp
    CONTENT "// The precompiled headers of the test programs are made with this file.\n")
add_library(korvo_test_headers OBJECT ${PROJECT_BINARY_DIR}/tests/test_headers.cpp)
target_link_libraries(korvo_test_headers PRIVATE GTest::gtest korvo_warnings)
target_precompile_headers(korvo_test_headers PRIVATE
    <gtest/gtest.h> <algorithm> <cstdint> <cstring> <filesystem> <fstream> <functional> <map>
    <memory> <sstream> <string> <vector>)
foreach(Target korvo_test_headers korvo_test_support ${KORVO_TEST_PROGRAMS})
    target_compile_options(${Target} PRIVATE -fPIC)
    if(NOT Target STREQUAL korvo_test_headers)
        target_precompile_headers(${Target} REUSE_FROM korvo_test_headers)
    endif()
endforeach()
