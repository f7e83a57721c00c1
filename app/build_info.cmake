# Writes build_info.cpp with the version and the git build, at every build; the file only changes
# (and only triggers a compile) when the values do.
set(build "")
find_package(Git QUIET)
if(GIT_FOUND)
  execute_process(COMMAND ${GIT_EXECUTABLE} -C ${SOURCE_DIR} rev-list --count HEAD
    OUTPUT_VARIABLE count OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE count_failed ERROR_QUIET)
  execute_process(COMMAND ${GIT_EXECUTABLE} -C ${SOURCE_DIR} rev-parse --short=7 HEAD
    OUTPUT_VARIABLE hash OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE hash_failed ERROR_QUIET)
  if(count_failed EQUAL 0 AND hash_failed EQUAL 0)
    set(build "${count}.${hash}")
  endif()
endif()
configure_file(${TEMPLATE} ${OUTPUT} @ONLY)
