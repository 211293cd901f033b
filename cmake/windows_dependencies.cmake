# The third-party code of the Windows cross build, taken from the build
# machine's Debian packages.

# nlohmann/json is headers only, so the build machine's package serves any
# target.  The package's include directory is the build machine's general
# one; handing that to the cross compiler would let the build machine's C
# library headers shadow MinGW's, so the target gets a directory of its own
# that holds only the nlohmann headers.
function(rfe_use_nlohmann_json_headers)
  find_package(nlohmann_json 3.10 REQUIRED CONFIG NO_CMAKE_FIND_ROOT_PATH)
  get_target_property(package_dirs nlohmann_json::nlohmann_json INTERFACE_INCLUDE_DIRECTORIES)
  find_path(RFE_NLOHMANN_JSON_INCLUDE nlohmann/json.hpp
    PATHS ${package_dirs} NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH REQUIRED)
  set(staged ${CMAKE_BINARY_DIR}/third_party/include)
  file(MAKE_DIRECTORY ${staged})
  file(CREATE_LINK ${RFE_NLOHMANN_JSON_INCLUDE}/nlohmann ${staged}/nlohmann SYMBOLIC)
  set_target_properties(nlohmann_json::nlohmann_json PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${staged})
endfunction()

# xxHash the same way: Debian's header, compiled into each user with
# XXH_INLINE_ALL (the header holds the whole library), from a directory that
# holds only it.  The target is rfe_xxhash, as on the build machine.
function(rfe_use_xxhash_headers)
  find_path(RFE_XXHASH_INCLUDE xxhash.h NO_CMAKE_FIND_ROOT_PATH REQUIRED)
  set(staged ${CMAKE_BINARY_DIR}/third_party/xxhash)
  file(MAKE_DIRECTORY ${staged})
  file(CREATE_LINK ${RFE_XXHASH_INCLUDE}/xxhash.h ${staged}/xxhash.h SYMBOLIC)
  add_library(rfe_xxhash INTERFACE)
  target_include_directories(rfe_xxhash SYSTEM INTERFACE ${staged})
  target_compile_definitions(rfe_xxhash INTERFACE XXH_INLINE_ALL)
endfunction()

# GoogleTest built for the target from Debian's googletest source package
# (GTest::gtest, GTest::gtest_main, GTest::gmock), compiled with its own
# options rather than the project's warning flags.
set(RFE_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources (Debian package googletest)")

function(rfe_add_googletest_from_source)
  if(NOT EXISTS ${RFE_GOOGLETEST_SOURCE}/CMakeLists.txt)
    message(FATAL_ERROR "GoogleTest sources not found in ${RFE_GOOGLETEST_SOURCE}: apt-get install googletest")
  endif()
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  get_directory_property(project_options COMPILE_OPTIONS)
  set_directory_properties(PROPERTIES COMPILE_OPTIONS "")
  add_subdirectory(${RFE_GOOGLETEST_SOURCE} ${CMAKE_BINARY_DIR}/third_party/googletest EXCLUDE_FROM_ALL)
  set_directory_properties(PROPERTIES COMPILE_OPTIONS "${project_options}")
endfunction()
