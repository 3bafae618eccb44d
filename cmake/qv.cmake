# Dependencies, how every executable links them, and the helpers every
# component uses.
#
# Terraform starts the plugin several times per command and copies it into
# every working directory. With QV_STATIC (the default) each library Debian
# ships as a static archive is linked into the executables, as are libstdc++
# and libgcc: the provider needs nothing but glibc, and a start loads no
# shared library besides it. libcurl and the ~30 libraries behind it stay
# shared; sdk/core/runtime opens them with dlopen on the first request.
# Every component links the targets below (qv::..., OpenSSL::*, ZLIB::ZLIB),
# so a process holds one copy of each library. QV_STATIC=OFF links the
# shared libraries instead, as sanitizer builds need.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)

# The sanitizer builds (scripts/tsan, scripts/fuzz).
option(QV_SANITIZE_THREAD "build with ThreadSanitizer" OFF)
if(QV_SANITIZE_THREAD)
  add_compile_options(-fsanitize=thread -g)
  add_link_options(-fsanitize=thread)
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

# Sanitizer runtimes want the shared libraries.
if(QV_SANITIZE_THREAD OR QV_FUZZ)
  set(qv_static_default OFF)
else()
  set(qv_static_default ON)
endif()
option(QV_STATIC "link every library with a static archive into the executables" ${qv_static_default})
if(QV_STATIC)
  set(OPENSSL_USE_STATIC_LIBS TRUE)
  set(ZLIB_USE_STATIC_LIBS ON)
  # libcurl's OpenSSL, loaded privately with it, is the one second copy a
  # process holds. That is safe: the two never share an object (libcurl is
  # given strings and gives back bytes), each keeps its own global state, and
  # no executable exports a symbol from an archive (--exclude-libs; never
  # -rdynamic), so libcurl's libssl binds to its own libcrypto, not to ours.
  add_link_options(-static-libstdc++ -static-libgcc LINKER:--exclude-libs,ALL)
endif()
# A build directory configured in the other mode keeps what it found then.
foreach(var OPENSSL_SSL_LIBRARY OPENSSL_CRYPTO_LIBRARY ZLIB_LIBRARY_RELEASE)
  if(DEFINED CACHE{${var}} AND ((QV_STATIC AND NOT ${var} MATCHES "\\.a$") OR
                                 (NOT QV_STATIC AND ${var} MATCHES "\\.a$")))
    unset(${var} CACHE)
  endif()
endforeach()
find_package(OpenSSL REQUIRED)
find_package(ZLIB REQUIRED)
find_package(Protobuf REQUIRED)
find_package(gRPC CONFIG REQUIRED)
find_package(nlohmann_json REQUIRED)
find_package(fmt REQUIRED)
find_package(yaml-cpp REQUIRED)
find_package(GTest REQUIRED)
pkg_check_modules(RE2 REQUIRED IMPORTED_TARGET re2)
pkg_check_modules(EXPAT REQUIRED IMPORTED_TARGET expat)

# qv_dependency(name ARCHIVE <lib>.a STATIC <with it> SHARED <target>):
# the target qv::<name>, the archive under QV_STATIC, else the shared target.
function(qv_dependency name)
  cmake_parse_arguments(A "" "ARCHIVE" "STATIC;SHARED" ${ARGN})
  add_library(qv::${name} INTERFACE IMPORTED)
  if(QV_STATIC AND A_ARCHIVE)
    find_library(QV_ARCHIVE_${name} NAMES ${A_ARCHIVE} REQUIRED)
    set_property(TARGET qv::${name} PROPERTY INTERFACE_LINK_LIBRARIES ${QV_ARCHIVE_${name}} ${A_STATIC})
  elseif(QV_STATIC)
    set_property(TARGET qv::${name} PROPERTY INTERFACE_LINK_LIBRARIES ${A_STATIC})
  else()
    set_property(TARGET qv::${name} PROPERTY INTERFACE_LINK_LIBRARIES ${A_SHARED})
  endif()
endfunction()

qv_dependency(re2 ARCHIVE libre2.a STATIC Threads::Threads SHARED PkgConfig::RE2)
qv_dependency(expat ARCHIVE libexpat.a STATIC m SHARED PkgConfig::EXPAT)
qv_dependency(yaml-cpp ARCHIVE libyaml-cpp.a SHARED yaml-cpp)
# Debian ships no static fmt; its header-only form serves instead.
qv_dependency(fmt STATIC fmt::fmt-header-only SHARED fmt::fmt)
# libcurl's declarations only: sdk/core/runtime opens the library itself.
find_path(QV_CURL_INCLUDE_DIR curl/curl.h REQUIRED)
add_library(qv::curl-headers INTERFACE IMPORTED)
set_property(TARGET qv::curl-headers PROPERTY INTERFACE_INCLUDE_DIRECTORIES ${QV_CURL_INCLUDE_DIR})

# Tests only. Debian ships cpp-httplib as a shared library alone, which brings
# its own shared libstdc++, OpenSSL and zlib into the test processes that
# serve with it; with nothing exported from the executable's archives (above)
# each copy keeps to itself, and the tests hand it no OpenSSL objects.
pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
add_library(qv::httplib INTERFACE IMPORTED)
set_property(TARGET qv::httplib PROPERTY INTERFACE_LINK_LIBRARIES PkgConfig::HTTPLIB)

# gRPC, protobuf and abseil: loading their ~55 shared libraries took a plugin
# process about 10 ms before main. Their own dependencies (OpenSSL, zlib,
# re2) come from the targets above, so no process holds two copies.
add_library(qv::grpc INTERFACE IMPORTED)
if(QV_STATIC)
  pkg_check_modules(QV_GRPC_PC REQUIRED grpc++ protobuf)
  set(archives)
  foreach(lib IN LISTS QV_GRPC_PC_STATIC_LIBRARIES)
    if(lib MATCHES "^(m|dl|rt|pthread|atomic|systemd|ssl|crypto|z|re2)$")
      continue()
    endif()
    find_library(QV_ARCHIVE_${lib} NAMES lib${lib}.a)
    if(NOT QV_ARCHIVE_${lib})
      message(FATAL_ERROR "QV_STATIC: no static archive for ${lib}; configure with -DQV_STATIC=OFF")
    endif()
    list(APPEND archives ${QV_ARCHIVE_${lib}})
  endforeach()
  list(REMOVE_DUPLICATES archives)
  list(JOIN archives "," archive_list)
  set_property(TARGET qv::grpc PROPERTY INTERFACE_LINK_LIBRARIES "$<LINK_GROUP:RESCAN,${archive_list}>"
    OpenSSL::SSL OpenSSL::Crypto qv::re2 ZLIB::ZLIB Threads::Threads dl m rt)
else()
  set_property(TARGET qv::grpc PROPERTY INTERFACE_LINK_LIBRARIES gRPC::grpc++ protobuf::libprotobuf)
endif()

# Warnings are errors in the build scripts/test makes; elsewhere (another
# compiler, -O3 in a Release build) a false warning must not stop a build.
option(QV_WERROR "treat compiler warnings as errors" OFF)
set(QV_WARNINGS -Wall -Wextra -Wno-unused-parameter)
if(QV_WERROR)
  list(APPEND QV_WARNINGS -Werror)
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
