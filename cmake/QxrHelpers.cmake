# Shared build settings and helper functions for every target of the project.

add_library(qxr_warnings INTERFACE)
target_compile_options(qxr_warnings INTERFACE
  -Wall -Wextra -Wshadow=local -Wnon-virtual-dtor -Wno-unused-parameter)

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

# qxr_add_test(NAME SOURCES ... [DEPS ...] [LABELS ...])
# One GoogleTest executable per source folder, run through ctest. Tests run with the
# offscreen Qt platform and with TMPDIR pointing into the build tree.
function(qxr_add_test name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS;LABELS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(${name} PRIVATE qxr_warnings ${A_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE QXR_TEST_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  add_test(NAME ${name} COMMAND ${name} --gtest_brief=1)
  set_tests_properties(${name} PROPERTIES
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;QXR_SOURCE_DIR=${PROJECT_SOURCE_DIR};QXR_BINARY_DIR=${CMAKE_BINARY_DIR};${QXR_TEST_SANITIZER_ENV}"
    TIMEOUT 600)
  if(A_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${A_LABELS}")
  endif()
endfunction()
