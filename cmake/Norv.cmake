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

# norv_add_tests(<name> LABEL <label> [TSAN] [ASAN] [SERIAL] [TIMEOUT <seconds>] SOURCES ... LINKS ...)
# One GoogleTest executable per folder; the engine is started once by the shared test main.
# TSAN adds the suite to the ThreadSanitizer run (label "tsan", target norv_tsan_tests), ASAN to
# the AddressSanitizer and UBSan run (label "asan", target norv_asan_tests). SERIAL runs the tests
# of the suite one at a time in a lane of their label (the browser roads in one, the window roads
# in another), beside the other tests, each counted as several processors: suites that drive a
# whole outside program keep a share of the machine to themselves without leaving it idle.
function(norv_add_tests name)
    cmake_parse_arguments(ARG "TSAN;ASAN;SERIAL" "LABEL;TIMEOUT" "SOURCES;LINKS" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE norv_test_main ${ARG_LINKS} GTest::gtest GTest::gmock)
    set(labels ${ARG_LABEL})
    if(ARG_TSAN)
        list(APPEND labels tsan)
        add_dependencies(norv_tsan_tests ${name})
    endif()
    if(ARG_ASAN)
        list(APPEND labels asan)
        add_dependencies(norv_asan_tests ${name})
    endif()
    # Labels and environment are lists, which gtest_discover_tests' PROPERTIES would flatten
    # into separate arguments; they are set on the discovered tests by a script CTest reads
    # after the discovered list.
    gtest_discover_tests(${name} TEST_LIST ${name}_TESTS DISCOVERY_TIMEOUT 60)
    set(lane "")
    if(ARG_SERIAL)
        set(processors 2)
        if(ARG_LABEL STREQUAL "browser")
            set(processors 3)
        endif()
        # A lane's tests go first (a fresh tree has no times of its own to order by): a lane
        # started late is the last thing the whole run waits for.
        set(lane " RESOURCE_LOCK ${ARG_LABEL}-lane PROCESSORS ${processors} COST 1000")
    endif()
    # Every test ends by itself: a hang (a window waiting for a click) fails after the timeout
    # instead of taking the whole run's time.
    set(timeout " TIMEOUT 600")
    if(ARG_TIMEOUT)
        set(timeout " TIMEOUT ${ARG_TIMEOUT}")
    endif()
    set(properties_file "${CMAKE_CURRENT_BINARY_DIR}/${name}_properties.cmake")
    file(WRITE "${properties_file}"
        "if(${name}_TESTS)\n"
        "  set_tests_properties(\${${name}_TESTS} PROPERTIES LABELS \"${labels}\"\n"
        "    ENVIRONMENT \"QT_QPA_PLATFORM=offscreen\"${lane}${timeout})\n"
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

# norv_add_fuzzer(<name> SOURCES ... LINKS ... [SEEDS <folder>...] [MAX_LEN <bytes>]
#                 [ENVIRONMENT <VAR=value>...])
# A libFuzzer target (LLVMFuzzerTestOneInput); only in a NORV_FUZZ build, which instruments the
# whole tree with ASan and UBSan. Each target is also a short CTest run (label "fuzz",
# NORV_FUZZ_SECONDS of fuzzing) on its own corpus folder, fuzz-corpus/<name> in the build tree,
# which keeps what earlier runs found, started from the SEEDS folders. The umbrella target
# norv_fuzz_targets builds every target and its seeds.
set(NORV_FUZZ_SECONDS 4 CACHE STRING "Seconds each fuzz target runs as a test")
function(norv_add_fuzzer name)
    cmake_parse_arguments(ARG "" "MAX_LEN" "SOURCES;LINKS;SEEDS;ENVIRONMENT" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE ${ARG_LINKS})
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    if(NOT TARGET norv_fuzz_targets)
        add_custom_target(norv_fuzz_targets)
    endif()
    add_dependencies(norv_fuzz_targets ${name})
    set(corpus ${CMAKE_BINARY_DIR}/fuzz-corpus/${name})
    file(MAKE_DIRECTORY ${corpus})
    set(limit "")
    if(ARG_MAX_LEN)
        set(limit -max_len=${ARG_MAX_LEN})
    endif()
    # Findings land in the build tree, not in the folder the tests run from.
    add_test(NAME fuzz.${name}
        COMMAND ${name} -max_total_time=${NORV_FUZZ_SECONDS} -timeout=25 -rss_limit_mb=2560
                -print_final_stats=1 -artifact_prefix=${CMAKE_BINARY_DIR}/fuzz-findings-${name}- ${limit}
                ${corpus} ${ARG_SEEDS})
    set_tests_properties(fuzz.${name} PROPERTIES LABELS fuzz TIMEOUT 180 ENVIRONMENT "${ARG_ENVIRONMENT}")
endfunction()

# norv_cpu_variants(<target> PRELUDE <header> SOURCES <inl>...
#                   VARIANT <Name> FLAGS <flag>... ARITH <inl>... [VARIANT ...])
# Compiles the same kernel sources once per CPU variant. For each VARIANT a small wrapper in the
# build tree includes PRELUDE (std and engine headers, outside any variant namespace), opens
# namespace norv::cpu_<name in lower case>, and includes that variant's ARITH files and then the
# SOURCES (paths relative to the repository root). The wrapper is compiled with the variant's
# FLAGS, always -O2 (the kernels are only safe when everything they call is inlined into the
# variant's namespace) and without floating-point contraction, so fused multiply-adds happen only
# where the code asks for them. Each variant's flags are checked at configure time: a build in
# which they still contract a * b + c stops here.
function(norv_cpu_variants target)
    set(prelude "")
    set(sources "")
    set(variants "")
    set(mode "")
    set(current "")
    foreach(arg IN LISTS ARGN)
        if(arg STREQUAL "PRELUDE" OR arg STREQUAL "SOURCES" OR arg STREQUAL "FLAGS" OR arg STREQUAL "ARITH")
            set(mode ${arg})
        elseif(arg STREQUAL "VARIANT")
            set(mode "NAME")
        elseif(mode STREQUAL "NAME")
            set(current ${arg})
            list(APPEND variants ${arg})
            set(flags_${arg} "")
            set(arith_${arg} "")
            set(mode "")
        elseif(mode STREQUAL "PRELUDE")
            set(prelude ${arg})
        elseif(mode STREQUAL "SOURCES")
            list(APPEND sources ${arg})
        elseif(mode STREQUAL "FLAGS")
            list(APPEND flags_${current} ${arg})
        elseif(mode STREQUAL "ARITH")
            list(APPEND arith_${current} ${arg})
        else()
            message(FATAL_ERROR "norv_cpu_variants: unexpected argument '${arg}'")
        endif()
    endforeach()
    if(NOT prelude OR NOT sources OR NOT variants)
        message(FATAL_ERROR "norv_cpu_variants(${target}) needs PRELUDE, SOURCES and at least one VARIANT")
    endif()

    set(common_flags -O2 -ffp-contract=off -fno-math-errno)
    foreach(name IN LISTS variants)
        string(TOLOWER ${name} lower)
        set(content "// Generated by norv_cpu_variants: the ${name} unit of ${target}.\n")
        string(APPEND content "#include \"${prelude}\"\n\nnamespace norv::cpu_${lower} {\n")
        foreach(file IN LISTS arith_${name} sources)
            string(APPEND content "#include \"${file}\"\n")
        endforeach()
        string(APPEND content "} // namespace norv::cpu_${lower}\n")
        set(wrapper ${CMAKE_CURRENT_BINARY_DIR}/${target}_${lower}.cpp)
        file(CONFIGURE OUTPUT ${wrapper} CONTENT "${content}" @ONLY)
        target_sources(${target} PRIVATE ${wrapper})
        set(unit_flags ${flags_${name}} ${common_flags})
        set_source_files_properties(${wrapper} PROPERTIES COMPILE_OPTIONS "${unit_flags}")
        _norv_check_no_contraction(${name} "${unit_flags}")
    endforeach()
endfunction()

# Stops the configuration when `flags` (with the global flags) still fuse a * b + c: runs a probe
# whose product and sum round differently from one fused operation. On a machine without FMA the
# probe only has to compile.
function(_norv_check_no_contraction name flags)
    string(MD5 key "${CMAKE_CXX_COMPILER};${CMAKE_CXX_FLAGS};${flags}")
    set(result_var NORV_NO_CONTRACTION_${key})
    if(DEFINED ${result_var})
        return()
    endif()
    set(probe ${CMAKE_BINARY_DIR}/CMakeFiles/norv_fp_contract_probe.cpp)
    file(WRITE ${probe} [=[
volatile float a = 1.0f + 0x1p-13f;
volatile float b = 1.0f + 0x1p-13f;
volatile float c = -(1.0f + 0x1p-12f);
__attribute__((noinline)) float multiplyAdd(float x, float y, float z) { return x * y + z; }
int main()
{
#if defined(__FMA__)
    if (!__builtin_cpu_supports("fma"))
        return 0;
#endif
    return multiplyAdd(a, b, c) != 0.0f ? 1 : 0;
}
]=])
    string(REPLACE ";" " " flag_string "${flags}")
    try_run(run_result compile_result ${CMAKE_BINARY_DIR}/CMakeFiles/norv_fp_contract_${name}
        SOURCES ${probe}
        CMAKE_FLAGS "-DCMAKE_CXX_FLAGS=${CMAKE_CXX_FLAGS} ${flag_string}"
        COMPILE_OUTPUT_VARIABLE compile_output)
    if(NOT compile_result)
        message(FATAL_ERROR "norv_cpu_variants: the ${name} flags (${flag_string}) do not compile:\n${compile_output}")
    endif()
    if(NOT run_result EQUAL 0)
        message(FATAL_ERROR "norv_cpu_variants: the ${name} flags (${flag_string}) contract a * b + c into a "
                            "fused multiply-add; the sampler kernels' results would change. Remove the flag that "
                            "turns contraction on (-ffp-contract=fast, -ffast-math, -Ofast).")
    endif()
    set(${result_var} ON CACHE INTERNAL "floating-point contraction is off for these flags")
endfunction()

# norv_check_floor(<target> MAY_LINK <library>...)
# Stops the configuration when <target> links, directly, one of our libraries that is not in the
# list. Every header is reachable from the repository root, so only the links can keep a lower
# floor of the engine from starting to depend on a higher one.
function(norv_check_floor target)
    cmake_parse_arguments(ARG "" "" "MAY_LINK" ${ARGN})
    foreach(kind LINK_LIBRARIES INTERFACE_LINK_LIBRARIES)
        get_target_property(links ${target} ${kind})
        if(NOT links)
            continue()
        endif()
        foreach(link IN LISTS links)
            if(link MATCHES "^norv_" AND NOT link IN_LIST ARG_MAY_LINK)
                message(FATAL_ERROR "${target} links ${link}, which lies on a higher floor of the engine "
                                    "(docs/ARCHITECTURE.md): call up through a table of plain function pointers "
                                    "declared on the lower floor instead")
            endif()
        endforeach()
    endforeach()
endfunction()
