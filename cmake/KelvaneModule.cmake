# Back ends whose libraries take long to load are kept out of the program's start:
#
#   kelvane_program_module(<name> CORE <library> SOURCES <files...> LIBS <libraries...>)
#
# builds the back end's SOURCES (which alone use LIBS) three ways: as the module
# `kelvane-module-<name>.so` beside the program, loaded on first use; and as two static bindings of the
# entry `kelvane_<name>_module()`, which <name>_module.cpp in the CORE library's folder declares
# and defines: `kelvane_<name>_lazy` asks the module for it, `kelvane_<name>_direct` links the
# back end in. A target with the property KELVANE_LAZY_MODULES (the program) gets the lazy
# binding wherever it links CORE; every other (tests, tools, benchmarks) the direct one.
function(kelvane_program_module name)
  cmake_parse_arguments(M "" "CORE" "SOURCES;LIBS" ${ARGN})
  get_target_property(core_dir ${M_CORE} SOURCE_DIR)
  set(backend kelvane_${name}_backend)
  add_library(${backend} OBJECT ${M_SOURCES})
  set_target_properties(${backend} PROPERTIES POSITION_INDEPENDENT_CODE ON)
  # The back end sees the core's headers but links none of our libraries: inside the module, our
  # own symbols come from the program.
  target_include_directories(${backend} PRIVATE $<TARGET_PROPERTY:${M_CORE},INCLUDE_DIRECTORIES>
    $<TARGET_PROPERTY:kelvane_platform,INTERFACE_INCLUDE_DIRECTORIES>)
  target_compile_definitions(${backend} PRIVATE $<TARGET_PROPERTY:${M_CORE},COMPILE_DEFINITIONS>)
  target_link_libraries(${backend} PUBLIC ${M_LIBS} Qt6::Core Qt6::Gui)

  add_library(kelvane-module-${name} MODULE $<TARGET_OBJECTS:${backend}>)
  target_link_libraries(kelvane-module-${name} PRIVATE ${M_LIBS} Qt6::Core Qt6::Gui)
  set_target_properties(kelvane-module-${name} PROPERTIES PREFIX "" LIBRARY_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/app)

  add_library(kelvane_${name}_direct STATIC ${core_dir}/${name}_module.cpp)
  target_link_libraries(kelvane_${name}_direct PRIVATE ${M_CORE} ${backend})
  add_library(kelvane_${name}_lazy STATIC ${core_dir}/${name}_module.cpp)
  target_compile_definitions(kelvane_${name}_lazy PRIVATE KELVANE_LAZY_MODULE)
  target_link_libraries(kelvane_${name}_lazy PRIVATE ${M_CORE} kelvane_platform)
  target_link_libraries(${M_CORE} INTERFACE
    "$<IF:$<BOOL:$<TARGET_PROPERTY:KELVANE_LAZY_MODULES>>,kelvane_${name}_lazy,kelvane_${name}_direct>")
  set_property(GLOBAL APPEND PROPERTY KELVANE_PROGRAM_MODULES ${name})
endfunction()
