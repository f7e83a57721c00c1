# Test programs, named by area so that every area's tests can live side by side in one build.
#
#   kelvane_add_test(<area> <name> SOURCES <files...> [LIBS <targets...>] [LABEL <label>]
#                    [TARGET <program>] [RESOURCE_LOCK <lock>] [ENVIRONMENT <VAR=value...>]
#                    [DEFINITIONS <defs...>] [WRAPPER <command>])
#
# makes the program `<area>_<name>` (or TARGET) and registers its GoogleTest cases with CTest,
# named `<area>.<Suite>.<Case>`; CTest runs each case in a process of its own. The label is LABEL,
# else the area; but a name ending in `_slow_test(s)` is labelled `slow` and one ending in
# `_x11_test(s)` is labelled `x11` and runs each case on a display of its own (scripts/x11-test), one
# ending in `_wayland_test(s)` is labelled `wayland` and runs each case in a headless Wayland session
# of its own (scripts/wayland-test; the cases take turns, see below). A test
# property takes a single label here (gtest discovery splits list values); the ENVIRONMENT
# entries are set by `env` in front of the program for the same reason. The slow ones and the
# Wayland ones are started first, so that a parallel run does not end waiting on them. Every program gets
# the shared test helpers (kelvane_testing: the corpus folder, KELVANE_REQUIRE) and the path of the
# checkout as its location KELVANE_SOURCE_DIR (kelvane_test_location below); in a sanitizer build
# it also keeps libwebp's large blocks for reuse (testing/webp_block_cache.cpp). WRAPPER is a command
# the program is run by, after the environment and the session (discovery included).
#
#   kelvane_add_tests_in(<area> <folder> [LIBS ...] [SUPPORT <files...>] [LABEL <label>]
#                        [ENVIRONMENT ...] [DEFINITIONS ...] [ALONE <names...>])
#
# does the same for the <folder>/*_test.cpp files, each with the SUPPORT sources added, joined
# into one program per kind: `<area>_tests`, `<area>_slow_tests`, `<area>_x11_tests` and
# `<area>_wayland_tests` (a second
# folder of the same area adds the name of the folder above its tests/). A file with a `main` of
# its own, or named in ALONE, stays a program `<area>_<name>` of its own. Linking a few programs
# in place of one per file is most of what a sanitizer build costs less; a set-up that one file
# registers for its cases uses KELVANE_FILE_ENVIRONMENT (testing/file_environment.h), so that it
# runs for that file's cases only. In a unity build (KELVANE_UNITY) a program compiles its files in
# groups when none of them registers such a set-up, and file by file otherwise; a test file whose
# file-local names clash with a neighbour's is listed in cmake/KelvaneUnityAlone.cmake.
# kelvane_test_program() names the program that holds a file.

# The tests' own code is compiled without the undefined-behaviour checks of a sanitizer build: the
# checks stay on in the code under test, and in the tests' code (mostly GoogleTest's assertion
# templates) they cost a third of the compile.
if(CMAKE_CXX_FLAGS MATCHES "-fsanitize=[^ ]*undefined")
  set(KELVANE_TEST_CODE_OPTIONS -fno-sanitize=undefined)
endif()

# The optimisation level of an area's test code (see kelvane_add_test). The engine's tests and the
# precompiled header they share are compiled at -O2: the engine's cases took 680 processor-seconds
# with their code at -O0 and 531 at -O2 (the match finder's comparison with its plain walk 35 s to
# 7 s), while compiling the two programs took 211 s and 438 s (with an empty compiler cache only).
function(kelvane_test_level var area)
  if(area STREQUAL "engine")
    set(${var} -O2 PARENT_SCOPE)
  else()
    set(${var} -O0 PARENT_SCOPE)
  endif()
endfunction()

function(kelvane_add_test area name)
  if(NOT KELVANE_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "UNITY" "LABEL;RESOURCE_LOCK;TARGET;WRAPPER" "SOURCES;LIBS;ENVIRONMENT;DEFINITIONS" ${ARGN})
  set(target ${area}_${name})
  if(T_TARGET)
    set(target ${T_TARGET})
  endif()
  add_executable(${target} ${T_SOURCES})
  # A test file's set-ups find its cases by the name of the file the compiler was given
  # (testing/file_environment.h), which a unity group would replace: a program compiles in groups
  # only when UNITY says that none of its files registers a set-up (kelvane_add_tests_in checks).
  if(NOT T_UNITY)
    set_target_properties(${target} PROPERTIES UNITY_BUILD OFF)
  endif()
  target_link_libraries(${target} PRIVATE ${T_LIBS} kelvane_testing GTest::gtest GTest::gtest_main)
  if(TARGET kelvane_test_webp_blocks)
    target_link_libraries(${target} PRIVATE kelvane_test_webp_blocks kelvane_test_leak_check)
  endif()
  # The tests' own code is compiled without optimisation (the code under test keeps the build's
  # level): their assertions cost the compiler twice as much at -O1 and run only once. The engine's
  # tests are the exception (kelvane_test_level): they hold the plain forms the encoders are
  # checked against and instantiate the encoders' templates, and at -O0 those ran four to five
  # times slower. The standard library, GoogleTest and (outside the engine) Qt come from one
  # precompiled header, made once for all the test programs (kelvane_test_header below); one that
  # a program could not use is an error, not a silent slow path.
  kelvane_test_level(level ${area})
  target_compile_options(${target} PRIVATE ${level} -Winvalid-pch ${KELVANE_TEST_CODE_OPTIONS})
  if(area STREQUAL "engine")
    target_precompile_headers(${target} REUSE_FROM kelvane_test_header_engine)
  else()
    target_precompile_headers(${target} REUSE_FROM kelvane_test_header_qt)
  endif()
  if(T_DEFINITIONS)
    target_compile_definitions(${target} PRIVATE ${T_DEFINITIONS})
  endif()
  # The paths the program's tests read (testing/locations.h) are written into a source of its own.
  set(locations ${CMAKE_CURRENT_BINARY_DIR}/${target}_locations.cpp)
  set(entries "$<JOIN:$<TARGET_GENEX_EVAL:${target},$<TARGET_PROPERTY:${target},KELVANE_TEST_LOCATIONS>>,$<COMMA> >")
  file(GENERATE OUTPUT ${locations} CONTENT "// Made by cmake/KelvaneTest.cmake: the paths the tests of ${target} read.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include \"locations.h\"

namespace kelvane::test {

const char* location(const char* name) {
  static const struct {
    const char* name;
    const char* path;
  } known[] = {${entries}};
  for (const auto& entry : known)
    if (std::strcmp(entry.name, name) == 0) return entry.path;
  std::fprintf(stderr, \"this test program was built without the location %s\\n\", name);
  std::abort();
}

}  // namespace kelvane::test
")
  target_sources(${target} PRIVATE ${locations})
  set_source_files_properties(${locations} PROPERTIES SKIP_PRECOMPILE_HEADERS ON SKIP_UNITY_BUILD_INCLUSION ON)
  kelvane_test_location(${target} KELVANE_SOURCE_DIR "${PROJECT_SOURCE_DIR}")

  # Programs started by a test know they run under one (the launch skips its move offer).
  list(APPEND T_ENVIRONMENT "KELVANE_TEST_HOST=1")
  set(label ${area})
  set(session "")
  if(name MATCHES "(^|_)slow_tests?$")
    set(label slow)
  elseif(name MATCHES "(^|_)x11_tests?$")
    set(label x11)
    # A real display of the case's own (scripts/x11-test): Qt's platform comes from the session,
    # never offscreen.
    list(FILTER T_ENVIRONMENT EXCLUDE REGEX "^QT_QPA_PLATFORM=")
    set(session ${PROJECT_SOURCE_DIR}/scripts/x11-test)
  elseif(name MATCHES "(^|_)wayland_tests?$")
    set(label wayland)
    list(FILTER T_ENVIRONMENT EXCLUDE REGEX "^QT_QPA_PLATFORM=")
    set(session ${PROJECT_SOURCE_DIR}/scripts/wayland-test)
    if(TARGET kelvane_keep_loaded)
      add_dependencies(${target} kelvane_keep_loaded)
      list(APPEND T_ENVIRONMENT "KELVANE_KEEP_LOADED=$<TARGET_FILE:kelvane_keep_loaded>")
    endif()
    # The portal's wlroots back end writes every screenshot to one file in /tmp, whichever session
    # asked: the Wayland cases take turns.
    set(T_RESOURCE_LOCK wayland-portal)
  elseif(T_LABEL)
    set(label ${T_LABEL})
  endif()
  set(properties LABELS ${label})
  # The Wayland cases too: they take turns, and their turns, begun last, ran one after another at
  # the end of a run beside little else.
  if(label STREQUAL slow OR label STREQUAL wayland)
    list(APPEND properties COST 1000)
  endif()
  # A desktop case takes well under a minute even on two loaded processors; one that hangs (a
  # dialog nobody closes, a wait for an event that never comes) fails after five minutes instead
  # of holding the whole run. Other tests have the test preset's longer limit.
  if(label STREQUAL x11 OR label STREQUAL wayland)
    list(APPEND properties TIMEOUT 300)
  endif()
  if(T_RESOURCE_LOCK)
    list(APPEND properties RESOURCE_LOCK ${T_RESOURCE_LOCK})
  endif()
  # The environment reaches the test through `env` in front of the program: test discovery
  # flattens list-valued properties, so an ENVIRONMENT property would keep only its first entry.
  set_property(TARGET ${target} PROPERTY CROSSCOMPILING_EMULATOR /usr/bin/env ${T_ENVIRONMENT} ${session} ${T_WRAPPER})
  gtest_discover_tests(${target} TEST_PREFIX "${area}." PROPERTIES ${properties}
    DISCOVERY_TIMEOUT 60)
endfunction()

# The standard headers of the precompiled headers, the tests' and the libraries'
# (cmake/KelvaneLibraryHeader.cmake).
set(KELVANE_STANDARD_HEADERS <algorithm> <array> <chrono> <cstdint> <cstring> <filesystem> <functional> <map>
    <memory> <optional> <set> <string> <string_view> <utility> <vector>)

# The precompiled headers the test programs share. A program reuses one only when it is compiled
# with the same options, so each is made by a program of its own compiled like the tests; the
# headers hold nothing of ours and no Qt module's test macros (those vary from folder to folder).
#   kelvane_test_header(<name> HEADERS <headers...> LIBS <libraries...>)
function(kelvane_test_header name)
  cmake_parse_arguments(H "" "" "HEADERS;LIBS" ${ARGN})
  add_executable(kelvane_test_header_${name} ${PROJECT_SOURCE_DIR}/testing/precompiled_main.cpp)
  target_link_libraries(kelvane_test_header_${name} PRIVATE ${H_LIBS} GTest::gtest GTest::gmock)
  kelvane_test_level(level ${name})
  target_compile_options(kelvane_test_header_${name} PRIVATE ${level} ${KELVANE_TEST_CODE_OPTIONS})
  target_precompile_headers(kelvane_test_header_${name} PRIVATE ${H_HEADERS})
endfunction()
if(KELVANE_BUILD_TESTS)
  set(KELVANE_TEST_STANDARD_HEADERS <gtest/gtest.h> <gmock/gmock.h> ${KELVANE_STANDARD_HEADERS})
  find_package(Qt6 6.4 REQUIRED COMPONENTS Core Gui Widgets)
  kelvane_test_header(engine HEADERS ${KELVANE_TEST_STANDARD_HEADERS})
  # Qt names the modules a program links in macros (QT_WIDGETS_LIB, …), and a header made with one
  # defined is refused by a program without it: every test program links Core and Gui, not all
  # link Widgets, so the header sees the Widgets headers without the module's macro.
  kelvane_test_header(qt HEADERS ${KELVANE_TEST_STANDARD_HEADERS} <QtCore> <QtGui> <QtWidgets> LIBS Qt6::Core Qt6::Gui)
  target_include_directories(kelvane_test_header_qt PRIVATE
    $<TARGET_PROPERTY:Qt6::Widgets,INTERFACE_INCLUDE_DIRECTORIES>)
endif()

# The test headers that register a set-up (testing/file_environment.h) for the files including them,
# themselves or through another such header, by file name: found once for the whole tree.
function(kelvane_registering_test_headers var)
  get_property(known GLOBAL PROPERTY KELVANE_REGISTERING_TEST_HEADERS SET)
  if(NOT known)
    file(GLOB_RECURSE headers ${PROJECT_SOURCE_DIR}/*/tests/*.h ${PROJECT_SOURCE_DIR}/*/*/tests/*.h
         ${PROJECT_SOURCE_DIR}/*/*/*/tests/*.h ${PROJECT_SOURCE_DIR}/testing/*.h ${PROJECT_SOURCE_DIR}/platform/testing/*.h)
    list(FILTER headers EXCLUDE REGEX "/build/|/file_environment\\.h$|/desktop_testing\\.h$")
    set(registering "")
    set(others "")
    foreach(header ${headers})
      file(STRINGS ${header} hits REGEX "KELVANE_FILE_ENVIRONMENT|KELVANE_FILE_VARIABLE|addApplicationEnvironment")
      get_filename_component(name ${header} NAME)
      if(hits)
        list(APPEND registering ${name})
      else()
        list(APPEND others ${header})
      endif()
    endforeach()
    # A header that includes a registering one registers too.
    set(grown ON)
    while(grown)
      set(grown OFF)
      set(remaining "")
      foreach(header ${others})
        kelvane_test_includes_one_of(found ${header} "${registering}")
        if(found)
          get_filename_component(name ${header} NAME)
          list(APPEND registering ${name})
          set(grown ON)
        else()
          list(APPEND remaining ${header})
        endif()
      endforeach()
      set(others ${remaining})
    endwhile()
    set_property(GLOBAL PROPERTY KELVANE_REGISTERING_TEST_HEADERS ${registering})
  endif()
  get_property(registering GLOBAL PROPERTY KELVANE_REGISTERING_TEST_HEADERS)
  set(${var} ${registering} PARENT_SCOPE)
endfunction()

# The file names of the quoted includes of a file.
function(kelvane_test_includes var file)
  file(STRINGS ${file} lines REGEX "^#include \"[^\"]+\"")
  set(names "")
  foreach(line ${lines})
    string(REGEX REPLACE "^#include \"([^\"]+)\".*" "\\1" header "${line}")
    get_filename_component(name ${header} NAME)
    list(APPEND names ${name})
  endforeach()
  set(${var} ${names} PARENT_SCOPE)
endfunction()

# Whether a file has a quoted include of one of the file names `names`.
function(kelvane_test_includes_one_of var file names)
  kelvane_test_includes(included ${file})
  set(${var} OFF PARENT_SCOPE)
  foreach(name ${included})
    if(name IN_LIST names)
      set(${var} ON PARENT_SCOPE)
    endif()
  endforeach()
endfunction()

# Whether a test file registers a set-up of its own, itself or through a header it includes: such
# files keep their program compiling file by file. A registration this misses stops the program at
# its start in a unity group (addFileEnvironment).
function(kelvane_test_file_registers var file)
  set(${var} OFF PARENT_SCOPE)
  file(STRINGS ${file} hits REGEX "KELVANE_FILE_ENVIRONMENT|KELVANE_FILE_VARIABLE|addApplicationEnvironment")
  kelvane_registering_test_headers(registering)
  kelvane_test_includes_one_of(included ${file} "${registering}")
  if(hits OR included)
    set(${var} ON PARENT_SCOPE)
  endif()
endfunction()

function(kelvane_add_tests_in area folder)
  if(NOT KELVANE_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "" "LABEL" "LIBS;SUPPORT;ENVIRONMENT;DEFINITIONS;ALONE" ${ARGN})
  file(GLOB tests CONFIGURE_DEPENDS ${folder}/*_test.cpp)
  # A second folder of the same area gets programs named after the folder above its tests/.
  set(program ${area})
  if(TARGET ${area}_tests OR TARGET ${area}_slow_tests OR TARGET ${area}_x11_tests OR TARGET ${area}_wayland_tests)
    get_filename_component(parent ${folder} DIRECTORY)
    get_filename_component(parent ${parent} NAME)
    set(program ${area}_${parent})
  endif()
  # The files of each kind, by the name their program ends in.
  set(files_tests "")
  set(files_slow_tests "")
  set(files_x11_tests "")
  set(files_wayland_tests "")
  foreach(kind tests slow_tests x11_tests wayland_tests)
    set(registers_${kind} OFF)
  endforeach()
  foreach(test_src ${tests})
    get_filename_component(test_name ${test_src} NAME_WE)
    # A file with a main of its own (it starts its own desktop sessions) stays a program alone.
    file(STRINGS ${test_src} own_main REGEX "^int main\\(")
    if(own_main OR test_name IN_LIST T_ALONE)
      # Those that start servers with two monitors (Xorg, large screens) take turns.
      set(lock "")
      if(own_main AND test_name MATCHES "_x11_test$")
        set(lock RESOURCE_LOCK x11-dual-display)
      endif()
      kelvane_add_test(${area} ${test_name} SOURCES ${test_src} ${T_SUPPORT} LIBS ${T_LIBS}
        LABEL ${T_LABEL} ENVIRONMENT ${T_ENVIRONMENT} DEFINITIONS ${T_DEFINITIONS} ${lock})
      set_property(GLOBAL PROPERTY KELVANE_TEST_PROGRAM_${area}_${test_name} ${area}_${test_name})
      continue()
    endif()
    if(test_name MATCHES "_slow_test$")
      set(kind slow_tests)
    elseif(test_name MATCHES "_x11_test$")
      set(kind x11_tests)
    elseif(test_name MATCHES "_wayland_test$")
      set(kind wayland_tests)
    else()
      set(kind tests)
    endif()
    list(APPEND files_${kind} ${test_src})
    kelvane_test_file_registers(registers ${test_src})
    if(registers)
      set(registers_${kind} ON)
    endif()
    set_property(GLOBAL PROPERTY KELVANE_TEST_PROGRAM_${area}_${test_name} ${program}_${kind})
  endforeach()
  # One program per kind: the files of a folder share their compile and link, and discovery still
  # names every case `<area>.<Suite>.<Case>`.
  foreach(kind tests slow_tests x11_tests wayland_tests)
    if(files_${kind})
      set(unity "")
      if(KELVANE_UNITY AND NOT registers_${kind})
        set(unity UNITY)
      endif()
      kelvane_add_test(${area} ${kind} TARGET ${program}_${kind} SOURCES ${files_${kind}} ${T_SUPPORT} ${unity}
        LIBS ${T_LIBS} LABEL ${T_LABEL} ENVIRONMENT ${T_ENVIRONMENT} DEFINITIONS ${T_DEFINITIONS})
    endif()
  endforeach()
endfunction()

# kelvane_test_location(<program> <NAME> <path>): gives the test program the path <NAME>, which its
# tests read with kelvane::test::location("<NAME>") (testing/locations.h); the path may be a
# generator expression such as $<TARGET_FILE:...>. No test program gets a path on its compile line.
function(kelvane_test_location program name path)
  set_property(TARGET ${program} APPEND PROPERTY KELVANE_TEST_LOCATIONS "{\"${name}\", \"${path}\"}")
endfunction()

# kelvane_test_program(<var> <area>_<name>): the program that holds the test file <name>.cpp of
# <area>, or an empty <var> when tests are not built.
function(kelvane_test_program var file)
  get_property(program GLOBAL PROPERTY KELVANE_TEST_PROGRAM_${file})
  if(KELVANE_BUILD_TESTS AND NOT program)
    message(FATAL_ERROR "no test program holds ${file}")
  endif()
  set(${var} ${program} PARENT_SCOPE)
endfunction()
