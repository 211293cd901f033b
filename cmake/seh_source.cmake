# rfe_add_seh_source(TARGET SOURCE)
#
# Compiles SOURCE, which uses structured exception handling (__try/__except),
# with clang for the MinGW-w64 target and adds the object to TARGET.  GCC has
# no __try/__except; clang with -fms-extensions has them for this target and
# produces code of the same ABI: the same libstdc++ headers (those of the
# posix-thread GCC that builds everything else), the Itanium C++ ABI of
# MinGW-w64 and SEH-based unwinding through libgcc.  The object gets the
# target's include directories and definitions, the project's warning flags
# and the build type's optimisation flags.
function(rfe_add_seh_source target source)
  get_filename_component(source ${source} ABSOLUTE)
  get_filename_component(name ${source} NAME_WE)
  set(object ${CMAKE_CURRENT_BINARY_DIR}/${name}.seh.obj)

  # The C++ library headers of the GCC in use; clang's own compiler headers
  # (intrinsics, stddef.h) stay clang's.
  set(cxx_includes)
  foreach(dir IN LISTS CMAKE_CXX_IMPLICIT_INCLUDE_DIRECTORIES)
    if(dir MATCHES "/include/c\\+\\+")
      list(APPEND cxx_includes -isystem ${dir})
    endif()
  endforeach()
  if(NOT cxx_includes)
    message(FATAL_ERROR "the C++ library headers of ${CMAKE_CXX_COMPILER} were not found")
  endif()

  string(TOUPPER "${CMAKE_BUILD_TYPE}" config)
  separate_arguments(config_flags UNIX_COMMAND "${CMAKE_CXX_FLAGS} ${CMAKE_CXX_FLAGS_${config}}")

  set(includes "$<TARGET_PROPERTY:${target},INCLUDE_DIRECTORIES>")
  set(defines "$<TARGET_PROPERTY:${target},COMPILE_DEFINITIONS>")
  add_custom_command(
    OUTPUT ${object}
    COMMAND ${RFE_SEH_COMPILER} --target=${RFE_MINGW_TRIPLE} -std=c++20 -fms-extensions
            -Wall -Wextra -Wpedantic ${config_flags}
            -nostdinc++ ${cxx_includes}
            "$<$<BOOL:${includes}>:-I$<JOIN:${includes},;-I>>"
            "$<$<BOOL:${defines}>:-D$<JOIN:${defines},;-D>>"
            -MD -MF ${object}.d -c ${source} -o ${object}
    DEPENDS ${source}
    DEPFILE ${object}.d
    COMMENT "Building ${name} with structured exception handling"
    COMMAND_EXPAND_LISTS
    VERBATIM)
  set_source_files_properties(${object} PROPERTIES EXTERNAL_OBJECT TRUE GENERATED TRUE)
  target_sources(${target} PRIVATE ${object})
endfunction()
