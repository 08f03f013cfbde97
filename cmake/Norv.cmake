# Helpers that every folder's CMakeLists.txt uses, so each one reads as the folder's manifest.

# norv_add_library(<name> [SOURCES ...] [PUBLIC_LINKS ...] [PRIVATE_LINKS ...])
# A static library of one source folder. Includes are rooted at the repository, so code writes
# #include "engine/image/PixelTypes.h".
function(norv_add_library name)
    cmake_parse_arguments(ARG "" "" "SOURCES;PUBLIC_LINKS;PRIVATE_LINKS" ${ARGN})
    add_library(${name} STATIC ${ARG_SOURCES})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
    if(ARG_PUBLIC_LINKS)
        target_link_libraries(${name} PUBLIC ${ARG_PUBLIC_LINKS})
    endif()
    if(ARG_PRIVATE_LINKS)
        target_link_libraries(${name} PRIVATE ${ARG_PRIVATE_LINKS})
    endif()
endfunction()

# norv_add_tests(<name> LABEL <label> [TSAN] SOURCES ... LINKS ...)
# One GoogleTest executable per folder; the engine is started once by the shared test main.
# TSAN adds the suite to the ThreadSanitizer run (label "tsan", target norv_tsan_tests).
function(norv_add_tests name)
    cmake_parse_arguments(ARG "TSAN" "LABEL" "SOURCES;LINKS" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE norv_test_main ${ARG_LINKS} GTest::gtest GTest::gmock)
    set(labels ${ARG_LABEL})
    if(ARG_TSAN)
        list(APPEND labels tsan)
        add_dependencies(norv_tsan_tests ${name})
    endif()
    # Labels and environment are lists, which gtest_discover_tests' PROPERTIES would flatten
    # into separate arguments; they are set on the discovered tests by a script CTest reads
    # after the discovered list.
    gtest_discover_tests(${name} TEST_LIST ${name}_TESTS DISCOVERY_TIMEOUT 60)
    set(properties_file "${CMAKE_CURRENT_BINARY_DIR}/${name}_properties.cmake")
    file(WRITE "${properties_file}"
        "if(${name}_TESTS)\n"
        "  set_tests_properties(\${${name}_TESTS} PROPERTIES LABELS \"${labels}\"\n"
        "    ENVIRONMENT \"QT_QPA_PLATFORM=offscreen;QT_FONT_DPI=96\")\n"
        "endif()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${properties_file}")
endfunction()

# norv_add_bench(<name> SOURCES ... LINKS ...)
function(norv_add_bench name)
    cmake_parse_arguments(ARG "" "" "SOURCES;LINKS" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE norv_bench_main ${ARG_LINKS} benchmark::benchmark)
endfunction()

# norv_add_plugin(<name> SUFFIX <.pio|.so> SOURCES ... LINKS ...)
# A shared module bound at run time; default visibility is hidden so only the extern "C"
# entries marked for export leave the module.
function(norv_add_plugin name)
    cmake_parse_arguments(ARG "" "SUFFIX;OUTPUT_DIR" "SOURCES;LINKS" ${ARGN})
    add_library(${name} MODULE ${ARG_SOURCES})
    set_target_properties(${name} PROPERTIES PREFIX "" CXX_VISIBILITY_PRESET hidden
                                             VISIBILITY_INLINES_HIDDEN ON)
    if(ARG_SUFFIX)
        set_target_properties(${name} PROPERTIES SUFFIX ${ARG_SUFFIX})
    endif()
    if(ARG_OUTPUT_DIR)
        set_target_properties(${name} PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${ARG_OUTPUT_DIR})
    endif()
    target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
    if(ARG_LINKS)
        target_link_libraries(${name} PRIVATE ${ARG_LINKS})
    endif()
endfunction()

# norv_add_engine_library(<name> ...): norv_add_library, and the library joins norv_engine.
function(norv_add_engine_library name)
    norv_add_library(${name} ${ARGN})
    set_property(GLOBAL APPEND PROPERTY NORV_ENGINE_LIBS ${name})
endfunction()

# norv_add_fuzzer(<name> SOURCES ... LINKS ...)
# A libFuzzer target (LLVMFuzzerTestOneInput); only in a NORV_FUZZ build, which instruments the
# whole tree with ASan and UBSan.
function(norv_add_fuzzer name)
    cmake_parse_arguments(ARG "" "" "SOURCES;LINKS" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE ${ARG_LINKS})
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
endfunction()
