# Shared build settings and helper functions for every target of the project.

add_library(qxr_warnings INTERFACE)
target_compile_options(qxr_warnings INTERFACE
  -Wall -Wextra $<$<CXX_COMPILER_ID:GNU>:-Wshadow=local> -Wnon-virtual-dtor -Wno-unused-parameter)
# The CI presets turn the warnings into errors. Only what links qxr_warnings gets the option:
# our own sources (and the moc output of the window library); the headers of Qt, GoogleTest
# and the other libraries are system headers, whose warnings the compilers do not show.
option(QXR_WARNINGS_AS_ERRORS "Treat the project's compiler warnings as errors (-Werror)" OFF)
if(QXR_WARNINGS_AS_ERRORS)
  target_compile_options(qxr_warnings INTERFACE -Werror)
endif()

# lld links several times faster than the default linker (the test executables and the
# sanitizer build spend a good share of their time linking); used where it is installed.
option(QXR_USE_LLD "Link with lld when it is installed" ON)
if(QXR_USE_LLD)
  find_program(QXR_LLD_PROGRAM ld.lld)
  if(QXR_LLD_PROGRAM)
    add_link_options(-fuse-ld=lld)
  endif()
endif()

if(QXR_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
  # What system libraries keep until exit is not reported as our leak.
  set(QXR_TEST_SANITIZER_ENV "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tools/lsan.supp")
else()
  set(QXR_TEST_SANITIZER_ENV "")
endif()

# qxr_add_library(NAME [STATIC|SHARED|OBJECT] SOURCES ... [DEPS ...])
# A layer library with the project's warnings; include paths are rooted at the repository top.
function(qxr_add_library name)
  cmake_parse_arguments(A "STATIC;SHARED;OBJECT" "" "SOURCES;DEPS" ${ARGN})
  set(kind STATIC)
  if(A_SHARED)
    set(kind SHARED)
  elseif(A_OBJECT)
    set(kind OBJECT)
  endif()
  add_library(${name} ${kind} ${A_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE qxr_warnings PUBLIC ${A_DEPS})
endfunction()

# Every test executable runs through cmake/run_gtest.py: a test that skips itself (GTEST_SKIP)
# is listed with its reason, and an executable whose tests all skipped counts as skipped in
# ctest's summary. One ctest entry per executable, not per test: starting a process per test
# repeats every suite's set-up (unpacking images, starting Qt) and doubled the tests' time.
option(QXR_TEST_PCH "Precompile the GoogleTest and standard library headers (and Qt's for the executables that use it)" ON)
# Compiler options for the test executables' own sources only, after the build type's: CI
# compiles them with -O0 (the code under test keeps the build type's optimisation; the tests'
# assertion code takes most of the build's time when optimised and gains nothing from it: at
# -O0 a test unit compiles in about half the time and the tests run as fast).
set(QXR_TEST_COMPILE_OPTIONS "" CACHE STRING "Extra compiler options for the test sources (a list)")
if(QXR_BUILD_TESTS)
  # The tests run Debian's Python, for which tools/packages.txt installs the modules they use
  # (python3-olefile, python3-cryptography), not whichever python3 comes first on PATH: a
  # version manager's shim there lacks those modules and takes most of a second to start, once
  # per test executable and once per call of the fake adb.
  if(NOT DEFINED Python3_EXECUTABLE AND EXISTS /usr/bin/python3)
    set(Python3_EXECUTABLE /usr/bin/python3 CACHE FILEPATH "The Python interpreter of the tests")
  endif()
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  set(QXR_TEST_SKIP_DIR ${CMAKE_BINARY_DIR}/Testing/gtest/skipped)
  set(QXR_GTEST_RUNNER ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/cmake/run_gtest.py ${QXR_TEST_SKIP_DIR})
  # First on every test's PATH: a folder whose python3 is that interpreter, for the scripts the
  # tests start by name (the fake adb, the loopback HTTP server, "#!/usr/bin/env python3").
  set(QXR_TEST_PYTHON_DIR ${CMAKE_BINARY_DIR}/tests/python)
  file(MAKE_DIRECTORY ${QXR_TEST_PYTHON_DIR})
  file(CREATE_LINK ${Python3_EXECUTABLE} ${QXR_TEST_PYTHON_DIR}/python3 SYMBOLIC)
  set(QXR_TEST_PATH_CHANGE "PATH=path_list_prepend:${QXR_TEST_PYTHON_DIR}")
endif()

# _qxr_shared_pch_target(TARGET HEADER [LIBS ...]): the one target that builds a precompiled
# header several test executables reuse: an executable compiled exactly as they are (LIBS are
# the libraries whose usage requirements they share). Two of them: tests/precompiled.h for the
# test executables that do not use Qt, and tests/app/precompiled_app.h for the program's test
# executables in a clang unity build.
function(_qxr_shared_pch_target target header)
  if(TARGET ${target})
    return()
  endif()
  add_executable(${target} ${PROJECT_SOURCE_DIR}/tests/precompiled_anchor.cpp)
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(${target} PRIVATE qxr_warnings ${ARGN} GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${target} PRIVATE QXR_TEST_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  target_compile_options(${target} PRIVATE ${QXR_TEST_COMPILE_OPTIONS})
  target_precompile_headers(${target} PRIVATE ${PROJECT_SOURCE_DIR}/${header})
endfunction()

# qxr_add_test(NAME SOURCES ... [DEPS ...] [LABELS ...])
# One GoogleTest executable per source folder, run through ctest. Tests run with the
# offscreen Qt platform and with TMPDIR pointing into the build tree.
function(qxr_add_test name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS;LABELS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(${name} PRIVATE qxr_warnings ${A_DEPS} qxr_test_support GTest::gtest GTest::gmock
    GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE QXR_TEST_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  target_compile_options(${name} PRIVATE ${QXR_TEST_COMPILE_OPTIONS})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  if(QXR_TEST_PCH)
    # The executables that build against Qt (the window library and the program) precompile
    # the header with Qt's headers and definitions themselves; every other one reuses one
    # header built once a build (each took 7 to 13 s).
    set(uses_qt OFF)
    foreach(dep IN LISTS A_DEPS)
      if(dep STREQUAL "qxr_ui" OR dep MATCHES "^qxr_app")
        set(uses_qt ON)
      endif()
    endforeach()
    if(uses_qt)
      # In a unity build each of these compiles as one or two units: a header of its own
      # would cost more to build than it saves.
      if(NOT CMAKE_UNITY_BUILD)
        target_precompile_headers(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests/precompiled.h)
      endif()
    else()
      _qxr_shared_pch_target(qxr_test_pch tests/precompiled.h)
      target_precompile_headers(${name} REUSE_FROM qxr_test_pch)
    endif()
  endif()

  add_test(NAME ${name} COMMAND ${QXR_GTEST_RUNNER} ${name} -- $<TARGET_FILE:${name}>)
  set_tests_properties(${name} PROPERTIES
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;QXR_SOURCE_DIR=${PROJECT_SOURCE_DIR};QXR_BINARY_DIR=${CMAKE_BINARY_DIR};QXR_GTEST_TIMEOUT=570;${QXR_TEST_SANITIZER_ENV}"
    ENVIRONMENT_MODIFICATION "${QXR_TEST_PATH_CHANGE}"
    SKIP_RETURN_CODE 77
    TIMEOUT 600)
  if(A_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${A_LABELS}")
  endif()
  list(FIND QXR_LONG_TESTS ${name} rank)
  if(rank GREATER_EQUAL 0)
    math(EXPR cost "100 - ${rank}")
    set_tests_properties(${name} PROPERTIES COST ${cost})
  endif()
endfunction()

# The executables that run longest, longest first: ctest -j starts them before the others, so
# that one of them does not run alone at the end of a fresh build tree's first run (ctest orders
# by the times of earlier runs only once a tree has them).
# Measured in the default and the sanitizer builds; a name not (or no longer) built is ignored.
# The three that play a phone come first: they share one port and so run one after another,
# and started late their chain was the whole run's tail.
set(QXR_LONG_TESTS
  test_app_phone test_phone_engine test_phone_deepscan
  test_app_result_loop test_app_scan_flow test_app_results test_engine_deepscan test_app
  test_preview_window test_plugins test_app_filters test_tools test_engine_fat test_disk_fs_ntfs
  test_engine_recover_threads test_app_lost test_disk_fs_fat test_app_result_files test_app_formatted)
# qxr_add_app_test(NAME SOURCES ... [DEPS ...] [PLUGINS] [SCREENSHOTS] [XVFB_TIMEOUT seconds])
# A test executable of the program (tests/app): app_test_env.cpp and the program's library
# linked in, the build's language files built first, and with PLUGINS the format plug-ins.
# With SCREENSHOTS its MainWindowScreenshot tests run once more on an X server of their own
# (when xvfb-run is installed), within XVFB_TIMEOUT seconds (120 unless given). The sanitizer
# build leaves these out: it runs the same tests offscreen, the default build takes the X
# server's pictures, and the sanitizer tests are CI's longest stage.
function(qxr_add_app_test name)
  cmake_parse_arguments(A "PLUGINS;SCREENSHOTS" "XVFB_TIMEOUT" "SOURCES;DEPS" ${ARGN})
  if(NOT A_XVFB_TIMEOUT)
    set(A_XVFB_TIMEOUT 120)
  endif()
  qxr_add_test(${name} SOURCES ${PROJECT_SOURCE_DIR}/tests/app/app_test_env.cpp ${A_SOURCES}
    DEPS qxr_app ${A_DEPS})
  if(QXR_TEST_PCH AND CMAKE_UNITY_BUILD AND CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    # clang reads a precompiled header in a fraction of the time it takes to parse the
    # headers (gcc gains too little for the header's own build): one for all of these.
    _qxr_shared_pch_target(qxr_app_test_pch tests/app/precompiled_app.h qxr_app)
    target_precompile_headers(${name} REUSE_FROM qxr_app_test_pch)
  endif()
  add_dependencies(${name} qxr_language_files)
  if(A_PLUGINS AND TARGET qxr_format_plugins)
    add_dependencies(${name} qxr_format_plugins)
  endif()
  if(A_SCREENSHOTS AND NOT QXR_SANITIZE)
    find_program(QXR_XVFB_RUN xvfb-run)
  endif()
  if(A_SCREENSHOTS AND NOT QXR_SANITIZE AND QXR_XVFB_RUN)
    add_test(NAME ${name}_xvfb_screenshots
      COMMAND ${QXR_XVFB_RUN} -a -s "-screen 0 1280x1024x24" $<TARGET_FILE:${name}>
              --gtest_brief=1 --gtest_filter=MainWindowScreenshot.*)
    set_tests_properties(${name}_xvfb_screenshots PROPERTIES
      ENVIRONMENT "QT_QPA_PLATFORM=xcb;QXR_SCREENSHOT_SUFFIX=xvfb;QXR_SOURCE_DIR=${PROJECT_SOURCE_DIR};QXR_BINARY_DIR=${CMAKE_BINARY_DIR};${QXR_TEST_SANITIZER_ENV}"
      ENVIRONMENT_MODIFICATION "${QXR_TEST_PATH_CHANGE}"
      TIMEOUT ${A_XVFB_TIMEOUT})
  endif()
endfunction()

# qxr_add_fuzz_target(NAME SOURCES ... [LIBS ...] [INSTRUMENT ...] [SEEDS ...] [SEED_PREFIXES ...])
# A libFuzzer target in <build>/fuzz/, built with clang, the fuzzer and the sanitizers. The
# libraries named by INSTRUMENT (linked too) are compiled with the fuzzer's coverage
# instrumentation, so that the code under test steers the fuzzer. SEEDS are files, folders or
# globs (relative to the repository top) whose files start the target's corpus; ".xz" files
# are unpacked first. SEED_PREFIXES are byte strings in hexadecimal ("080000"): each seed is
# written once behind each of them (for targets whose input begins with control bytes).
# Every target lands in <build>/fuzz/targets.tsv, which tools/run-fuzzers.sh reads.
function(qxr_add_fuzz_target name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS;INSTRUMENT;SEEDS;SEED_PREFIXES" ${ARGN})
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(WARNING "${name} needs clang with libFuzzer; not built")
    return()
  endif()
  # Built by qxr_fuzz_targets, not by a plain build: CI builds and runs them beside the tests.
  add_executable(${name} EXCLUDE_FROM_ALL ${A_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_libraries(${name} PRIVATE qxr_warnings ${A_INSTRUMENT} ${A_LIBS})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
  foreach(lib IN LISTS A_INSTRUMENT)
    get_property(done TARGET ${lib} PROPERTY QXR_FUZZ_INSTRUMENTED)
    if(NOT done)
      target_compile_options(${lib} PRIVATE -fsanitize=fuzzer-no-link,address,undefined)
      set_property(TARGET ${lib} PROPERTY QXR_FUZZ_INSTRUMENTED ON)
    endif()
  endforeach()
  string(REPLACE ";" " " seeds "${A_SEEDS}")
  string(REPLACE ";" " " prefixes "${A_SEED_PREFIXES}")
  set_property(GLOBAL APPEND PROPERTY QXR_FUZZ_TARGET_LINES "${name}\t${seeds}\t${prefixes}")
  set_property(GLOBAL APPEND PROPERTY QXR_FUZZ_TARGETS ${name})
endfunction()

# At the end of the top folder: the list of fuzz targets and one target that builds them all.
function(_qxr_finish_fuzz_targets)
  get_property(lines GLOBAL PROPERTY QXR_FUZZ_TARGET_LINES)
  get_property(targets GLOBAL PROPERTY QXR_FUZZ_TARGETS)
  if(NOT targets)
    return()
  endif()
  string(REPLACE ";" "\n" text "${lines}")
  file(WRITE ${CMAKE_BINARY_DIR}/fuzz/targets.tsv "# target\tseeds\tseed prefixes\n${text}\n")
  add_custom_target(qxr_fuzz_targets)
  add_dependencies(qxr_fuzz_targets ${targets})
endfunction()
if(QXR_BUILD_FUZZ)
  cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL _qxr_finish_fuzz_targets)
endif()
