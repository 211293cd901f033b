# rfe_add_host_import_libraries(NAME)
#
# NAME: an interface library that links the import libraries of the host's
# DLLs, made with dlltool from the module-definition files in windows/: the
# plug-in imports the host's core functions from Orvel.dll and the project
# lookup from OrvelTileset.dll, as on the real host.
function(rfe_add_host_import_libraries name)
  if(NOT CMAKE_DLLTOOL)
    message(FATAL_ERROR "dlltool not found (binutils-mingw-w64-x86-64)")
  endif()
  set(libraries)
  foreach(dll Orvel OrvelTileset)
    set(def ${PROJECT_SOURCE_DIR}/windows/${dll}.def)
    set(library ${CMAKE_CURRENT_BINARY_DIR}/host_imports/lib${dll}.dll.a)
    add_custom_command(
      OUTPUT ${library}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/host_imports
      COMMAND ${CMAKE_DLLTOOL} --input-def ${def} --dllname ${dll}.dll --output-lib ${library}
      DEPENDS ${def}
      COMMENT "Making the import library of ${dll}.dll"
      VERBATIM)
    list(APPEND libraries ${library})
  endforeach()
  add_custom_target(${name}_files DEPENDS ${libraries})
  add_library(${name} INTERFACE)
  add_dependencies(${name} ${name}_files)
  target_link_libraries(${name} INTERFACE ${libraries})
endfunction()
