# Every header compiles on its own. Inside a library a header can lean on what the files including
# it happened to include first, and unity batches and precompiled headers hide that; here each
# header is the whole of one translation unit (included twice, so a header without its guard fails
# too), compiled with the include roots and definitions of the library that owns it. The targets
# are part of the build, and the test Headers.EachCompilesAlone builds them.
if(NOT TARGET brevane_headers)
  add_custom_target(brevane_headers)
endif()

# brevane_header_check(NAME LIBRARY ROOT HEADER...): one object library NAME with a unit per header,
# each including the header by its path below ROOT, as the library's own files include it.
function(brevane_header_check name library root)
  set(units)
  foreach(header ${ARGN})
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
    list(APPEND units ${unit})
  endforeach()
  if(NOT units)
    return()
  endif()
  add_library(${name} OBJECT ${units})
  set_target_properties(${name} PROPERTIES UNITY_BUILD OFF DISABLE_PRECOMPILE_HEADERS ON AUTOMOC OFF)
  target_link_libraries(${name} PRIVATE ${library})
  add_dependencies(brevane_headers ${name})
endfunction()
