# One static library per folder of src/, and an include path that holds only what the
# folder may use.
#
#   lode_module(NAME [DEPS module...] [SEES module...] [LIBS target...] [SOURCES file...])
#
# makes the library `lode_NAME` from src/NAME/*.cpp but main.cpp (plus SOURCES), linked to the
# libraries of its DEPS and to the outside LIBS. Its include path is not src/: it is
# ${CMAKE_BINARY_DIR}/modules/NAME/, a folder of symbolic links to src/NAME and to the
# folders of every module NAME depends on, directly or through another module. An
# `#include "other/x.hpp"` of a folder outside that set finds no file, so a wrong arrow
# fails the build instead of going unnoticed.
#
# SEES narrows what the module's own files may include to the listed folders (and its
# own) while it still links everything DEPS brings: the headless driver runs the whole
# program but includes no service header.
#
# A program or test linking a module compiles with that module's folder too.
#
# A module must be declared after the modules it depends on, so the arrows cannot form
# a cycle.

set(LODE_MODULE_INCLUDE_ROOT ${CMAKE_BINARY_DIR}/modules)

function(lode_module NAME)
  cmake_parse_arguments(M "" "" "DEPS;SEES;LIBS;SOURCES" ${ARGN})

  # The folders this module may see: its own and the closure of its dependencies.
  set(visible ${NAME})
  foreach(dep IN LISTS M_DEPS)
    get_property(known GLOBAL PROPERTY LODE_MODULE_VISIBLE_${dep} SET)
    if(NOT known)
      message(FATAL_ERROR "lode_module(${NAME}): ${dep} is not declared before it")
    endif()
    get_property(dep_visible GLOBAL PROPERTY LODE_MODULE_VISIBLE_${dep})
    list(APPEND visible ${dep_visible})
  endforeach()
  list(REMOVE_DUPLICATES visible)
  list(SORT visible)
  set_property(GLOBAL PROPERTY LODE_MODULE_VISIBLE_${NAME} ${visible})
  if(M_SEES)
    set(visible ${NAME} ${M_SEES})
    list(REMOVE_DUPLICATES visible)
  endif()

  # The include folder, rebuilt at every configure so a removed arrow removes its link.
  set(inc ${LODE_MODULE_INCLUDE_ROOT}/${NAME})
  file(REMOVE_RECURSE ${inc})
  file(MAKE_DIRECTORY ${inc})
  foreach(dir IN LISTS visible)
    file(CREATE_LINK ${CMAKE_SOURCE_DIR}/src/${dir} ${inc}/${dir} SYMBOLIC)
  endforeach()

  file(GLOB own_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/${NAME}/*.cpp)
  # A program entry (main.cpp) belongs to its executable, not to the library.
  list(FILTER own_sources EXCLUDE REGEX "/main\\.cpp$")
  add_library(lode_${NAME} STATIC ${own_sources} ${M_SOURCES})
  # Private: a module compiles with its own folder only, never with a dependency's.
  target_include_directories(lode_${NAME} PRIVATE ${inc})
  set_property(TARGET lode_${NAME} PROPERTY LODE_INCLUDE_DIR ${inc})
  foreach(dep IN LISTS M_DEPS)
    target_link_libraries(lode_${NAME} PUBLIC lode_${dep})
  endforeach()
  if(M_LIBS)
    target_link_libraries(lode_${NAME} PUBLIC ${M_LIBS})
  endif()
endfunction()

# The include folder of module NAME, for a program or test that links it.
function(lode_module_include_dir NAME OUT)
  set(${OUT} ${LODE_MODULE_INCLUDE_ROOT}/${NAME} PARENT_SCOPE)
endfunction()
