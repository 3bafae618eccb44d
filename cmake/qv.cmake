# Shared dependencies and the two helpers every component uses.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(CURL REQUIRED)
find_package(Protobuf REQUIRED)
find_package(gRPC CONFIG REQUIRED)
find_package(nlohmann_json REQUIRED)
find_package(fmt REQUIRED)
find_package(yaml-cpp REQUIRED)
find_package(GTest REQUIRED)
pkg_check_modules(RE2 REQUIRED IMPORTED_TARGET re2)

# Warnings are errors in the build scripts/test makes; elsewhere (another
# compiler, -O3 in a Release build) a false warning must not stop a build.
option(QV_WERROR "treat compiler warnings as errors" OFF)
set(QV_WARNINGS -Wall -Wextra -Wno-unused-parameter)
if(QV_WERROR)
  list(APPEND QV_WARNINGS -Werror)
endif()

# The fuzz build (testing/fuzz): every library instrumented for libFuzzer's
# coverage and checked by AddressSanitizer and UndefinedBehaviorSanitizer, so
# a fault in a decoder stops the fuzzer where it happens. Clang only.
option(QV_FUZZ "build the libFuzzer targets of testing/fuzz, sanitized" OFF)
if(QV_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "QV_FUZZ needs clang (CXX=clang++)")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

# qv_library(name SOURCES a.cpp ... DEPS target ...)
function(qv_library name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${A_SOURCES})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}/gen)
  target_compile_options(${name} PRIVATE ${QV_WARNINGS})
  target_compile_definitions(${name} PUBLIC MSGPACK_NO_BOOST)
  target_link_libraries(${name} PUBLIC ${A_DEPS})
endfunction()

# qv_test(name SOURCES a_test.cpp ... DEPS target ... LABELS unit)
function(qv_test name)
  cmake_parse_arguments(A "" "TIMEOUT" "SOURCES;DEPS;LABELS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}/gen)
  target_compile_options(${name} PRIVATE ${QV_WARNINGS})
  target_compile_definitions(${name} PRIVATE MSGPACK_NO_BOOST)
  # The clock library is linked whole, whatever its place in DEPS: libraries
  # later on the line refer to its DefaultClock(). Tests get the real clock
  # unless they ask for another.
  set(deps)
  set(clock "")
  foreach(d IN LISTS A_DEPS)
    if(d MATCHES "^base_(system|scaled)_clock$")
      set(clock ${d})
    else()
      list(APPEND deps ${d})
    endif()
  endforeach()
  if(NOT clock)
    set(clock base_system_clock)
  endif()
  target_link_libraries(${name} PRIVATE ${deps} "$<LINK_LIBRARY:WHOLE_ARCHIVE,${clock}>"
    GTest::gtest GTest::gmock GTest::gtest_main)
  if(NOT A_LABELS)
    set(A_LABELS unit)
  endif()
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 300)
  endif()
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES LABELS "${A_LABELS}" TIMEOUT ${A_TIMEOUT})
endfunction()

# qv_plan_modifiers(out): compiles this directory's planModifiers.yaml in as
# kPlanModifiersYAML of the namespace that mirrors the directory; `out` names
# the source to add to the directory's library.
function(qv_plan_modifiers out)
  file(READ ${CMAKE_CURRENT_SOURCE_DIR}/planModifiers.yaml QV_PLAN_MODIFIERS_YAML)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS planModifiers.yaml)
  file(RELATIVE_PATH QV_PLAN_MODIFIERS_DIRECTORY ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  string(REPLACE "/" "::" QV_PLAN_MODIFIERS_NAMESPACE ${QV_PLAN_MODIFIERS_DIRECTORY})
  configure_file(${CMAKE_SOURCE_DIR}/cmake/plan_modifiers.cpp.in ${CMAKE_CURRENT_BINARY_DIR}/plan_modifiers.cpp @ONLY)
  set(${out} ${CMAKE_CURRENT_BINARY_DIR}/plan_modifiers.cpp PARENT_SCOPE)
endfunction()
