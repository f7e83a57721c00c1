# libFuzzer programs (the fuzz preset, KELVANE_FUZZ): one per <folder>/fuzz/<name>_fuzz.cpp of an
# application folder, named <area>_<name>_fuzz and run by `scripts/fuzz <area>_<name> SECONDS`.
# Every fuzz program, the engine's too, is a dependency of the target kelvane_fuzzers.
if(KELVANE_FUZZ)
  add_custom_target(kelvane_fuzzers)
endif()

function(kelvane_fuzz_targets area folder)
  if(NOT KELVANE_FUZZ)
    return()
  endif()
  file(GLOB sources CONFIGURE_DEPENDS ${folder}/fuzz/*_fuzz.cpp)
  foreach(source ${sources})
    get_filename_component(name ${source} NAME_WE)
    add_executable(${area}_${name} ${source})
    target_link_libraries(${area}_${name} PRIVATE ${ARGN})
    target_link_options(${area}_${name} PRIVATE -fsanitize=fuzzer)
    add_dependencies(kelvane_fuzzers ${area}_${name})
  endforeach()
endfunction()
