# Every header compiles on its own. Inside a library a header can lean on what the files including
# it happened to include first, and unity batches and precompiled headers hide that; here each
# header is the whole of one translation unit (included twice, so a header without its guard fails
# too), compiled with the include roots and definitions of the library that owns it. The targets
# are part of the build, and the test Headers.EachCompilesAlone builds them.
if(NOT TARGET brevane_headers)
  add_custom_target(brevane_headers)
endif()

# brevane_header_check(NAME LIBRARY ROOT HEADER...): object libraries NAME... with a unit per header,
# each including the header by its path below ROOT, as the library's own files include it.
#
# Parsing the heavy headers below (the runtime, the store, Asio) is nearly all of a check's cost, and
# every header pays it again. tools/header_check/hubs.py puts the headers that reach one heavy header
# through their own includes into a group that precompiles it: each of them includes that hub itself,
# so compiling it after the hub is compiling it alone, and only the hub's parse is shared. A header is
# never its own hub, and one that shares none compiles with nothing before it. The units are never
# linked, so they skip optimisation and debug information.
function(brevane_header_check name library root)
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  execute_process(COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tools/header_check/hubs.py ${root} ${ARGN}
    OUTPUT_VARIABLE assignments RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "grouping the header checks of ${library} failed")
  endif()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${ARGN} ${PROJECT_SOURCE_DIR}/tools/header_check/hubs.py)
  string(REPLACE "\n" ";" assignments "${assignments}")
  set(hubs)
  foreach(line ${assignments})
    string(REPLACE "|" ";" pair "${line}")
    list(GET pair 0 header)
    list(GET pair 1 hub)
    file(RELATIVE_PATH rel ${root} ${header})
    set(unit ${CMAKE_CURRENT_BINARY_DIR}/header_check/${name}/${rel}.cpp)
    set(text "#include \"${rel}\"\n#include \"${rel}\"\n")
    set(old "")
    if(EXISTS ${unit})
      file(READ ${unit} old)
    endif()
    if(NOT old STREQUAL text)
      file(WRITE ${unit} "${text}")
    endif()
    string(MAKE_C_IDENTIFIER "${hub}" key)
    if(NOT hub IN_LIST hubs)
      list(APPEND hubs ${hub})
      set(units_${key})
    endif()
    list(APPEND units_${key} ${unit})
  endforeach()
  foreach(hub ${hubs})
    string(MAKE_C_IDENTIFIER "${hub}" key)
    if(hub STREQUAL "-")
      set(target ${name})
    else()
      set(target ${name}_${key})
    endif()
    add_library(${target} OBJECT ${units_${key}})
    set_target_properties(${target} PROPERTIES UNITY_BUILD OFF AUTOMOC OFF)
    target_compile_options(${target} PRIVATE -O0 -g0)
    target_link_libraries(${target} PRIVATE ${library})
    if(hub STREQUAL "-")
      set_target_properties(${target} PROPERTIES DISABLE_PRECOMPILE_HEADERS ON)
    else()
      # Named as the library's own files name it, so the generated precompiled header holds no
      # absolute path and the compiler cache shares it between clones.
      target_precompile_headers(${target} PRIVATE "\"${hub}\"")
    endif()
    add_dependencies(brevane_headers ${target})
  endforeach()
endfunction()
