# One precompiled header of the standard library and Qt for the Qt libraries of the sanitizer test
# build (KELVANE_LIBRARY_HEADER): each of their unity groups and moc sources otherwise parses the Qt
# headers anew, about a quarter of its compile. The header is made once, by a library of its own
# compiled with the libraries' options; a library that could not use it fails (-Winvalid-pch) instead
# of silently parsing everything. It holds nothing of ours. Qt names the modules a target links in
# macros (QT_GUI_LIB, …), and a header made with one defined is refused by a target without it:
# every Qt library links Core, so the header is made with Core's macro alone and sees the other
# modules' headers through their folders. The release and debug builds compile without it, so a
# source missing an include of its own still fails there.
#   kelvane_library_header(): call once, after every target is defined.
function(kelvane_library_header)
  find_package(Qt6 6.4 REQUIRED COMPONENTS Core Gui Widgets Network DBus Concurrent)
  add_library(kelvane_library_header STATIC ${PROJECT_SOURCE_DIR}/testing/precompiled_library.cpp)
  target_link_libraries(kelvane_library_header PRIVATE Qt6::Core)
  foreach(module Gui Widgets Network DBus Concurrent)
    target_include_directories(kelvane_library_header SYSTEM PRIVATE
      $<TARGET_PROPERTY:Qt6::${module},INTERFACE_INCLUDE_DIRECTORIES>)
  endforeach()
  target_precompile_headers(kelvane_library_header PRIVATE ${KELVANE_STANDARD_HEADERS} <QtCore> <QtGui> <QtWidgets>)
  set_target_properties(kelvane_library_header PROPERTIES UNITY_BUILD OFF)
  kelvane_library_header_in(${PROJECT_SOURCE_DIR})
endfunction()

# The static libraries below `dir` that link Qt take the header.
function(kelvane_library_header_in dir)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target ${targets})
    get_target_property(type ${target} TYPE)
    if(NOT type STREQUAL "STATIC_LIBRARY" OR target STREQUAL "kelvane_library_header")
      continue()
    endif()
    get_target_property(libraries ${target} LINK_LIBRARIES)
    if(NOT libraries MATCHES "Qt6::")
      continue()
    endif()
    target_precompile_headers(${target} REUSE_FROM kelvane_library_header)
    target_compile_options(${target} PRIVATE -Winvalid-pch)
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub ${subdirs})
    kelvane_library_header_in(${sub})
  endforeach()
endfunction()
