# Test programs, named by area so that every area's tests can live side by side in one build.
#
#   kelvane_add_test(<area> <name> SOURCES <files...> [LIBS <targets...>] [LABEL <label>]
#                    [RESOURCE_LOCK <lock>] [ENVIRONMENT <VAR=value...>] [DEFINITIONS <defs...>])
#
# makes the program `<area>_<name>` and registers its GoogleTest cases with CTest, named
# `<area>.<Suite>.<Case>`. The label is LABEL, else the area; but a name ending in `_slow_test` is labelled `slow` and one ending in
# `_x11_test` is labelled `x11` and holds the `x11-display` lock (one display per run). A test
# property takes a single label here (gtest discovery splits list values); the ENVIRONMENT
# entries are set by `env` in front of the program for the same reason. The slow ones are
# started first, so that a parallel run does not end waiting on one of them. Every program gets
# the shared test helpers (kelvane_testing: the corpus folder, KELVANE_REQUIRE).
#
#   kelvane_add_tests_in(<area> <folder> [LIBS ...] [SUPPORT <files...>] [LABEL <label>]
#                        [ENVIRONMENT ...] [DEFINITIONS ...])
#
# does the same for every <folder>/*_test.cpp, each with the SUPPORT sources added.

function(kelvane_add_test area name)
  if(NOT KELVANE_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "" "LABEL;RESOURCE_LOCK" "SOURCES;LIBS;ENVIRONMENT;DEFINITIONS" ${ARGN})
  set(target ${area}_${name})
  add_executable(${target} ${T_SOURCES})
  target_link_libraries(${target} PRIVATE ${T_LIBS} kelvane_testing GTest::gtest GTest::gtest_main)
  target_compile_definitions(${target} PRIVATE
    KELVANE_SOURCE_DIR="${PROJECT_SOURCE_DIR}" ${T_DEFINITIONS})

  # Programs started by a test know they run under one (the launch skips its move offer).
  list(APPEND T_ENVIRONMENT "KELVANE_TEST_HOST=1")
  set(label ${area})
  if(name MATCHES "_slow_test$")
    set(label slow)
  elseif(name MATCHES "_x11_test$")
    set(label x11)
    # A real display: Qt's platform comes from the session (scripts/x11-session), never offscreen.
    list(FILTER T_ENVIRONMENT EXCLUDE REGEX "^QT_QPA_PLATFORM=")
    if(NOT T_RESOURCE_LOCK)
      set(T_RESOURCE_LOCK x11-display)
    endif()
  elseif(T_LABEL)
    set(label ${T_LABEL})
  endif()
  set(properties LABELS ${label})
  if(label STREQUAL slow)
    list(APPEND properties COST 1000)
  endif()
  if(T_RESOURCE_LOCK)
    list(APPEND properties RESOURCE_LOCK ${T_RESOURCE_LOCK})
  endif()
  # The environment reaches the test through `env` in front of the program: test discovery
  # flattens list-valued properties, so an ENVIRONMENT property would keep only its first entry.
  set_property(TARGET ${target} PROPERTY CROSSCOMPILING_EMULATOR /usr/bin/env ${T_ENVIRONMENT})
  gtest_discover_tests(${target} TEST_PREFIX "${area}." PROPERTIES ${properties}
    DISCOVERY_TIMEOUT 60)
endfunction()

function(kelvane_add_tests_in area folder)
  if(NOT KELVANE_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "" "LABEL" "LIBS;SUPPORT;ENVIRONMENT;DEFINITIONS" ${ARGN})
  file(GLOB tests CONFIGURE_DEPENDS ${folder}/*_test.cpp)
  foreach(test_src ${tests})
    get_filename_component(test_name ${test_src} NAME_WE)
    kelvane_add_test(${area} ${test_name} SOURCES ${test_src} ${T_SUPPORT} LIBS ${T_LIBS}
      LABEL ${T_LABEL} ENVIRONMENT ${T_ENVIRONMENT} DEFINITIONS ${T_DEFINITIONS})
  endforeach()
endfunction()
