# The test host on Windows and the Windows rules of rfe_add_test.
#
# The plug-in imports the host's functions from Orvel.dll and
# OrvelTileset.dll, so the test host is those two DLLs, built beside the test
# programs and the plug-in, where Windows looks for them:
# - Orvel.dll is support/test_host.cc.  It exports the host's core functions
#   and, for the test programs, everything else the test host defines.  Its
#   project lookup is compiled under the name TestHostGetDepotPrjPath, so that
#   Orvel.dll does not export the tileset library's function.
# - OrvelTileset.dll exports ovGetDepotPrjPath, which calls that lookup.
# The host state lives once, in Orvel.dll, for the test programs' own copy of
# the plug-in's code and for the plug-in DLL alike.
set(RFE_WINDOWS_BIN ${CMAKE_BINARY_DIR}/bin)

add_library(rfe_orvel_standin SHARED support/test_host.cc)
set_target_properties(rfe_orvel_standin PROPERTIES
  OUTPUT_NAME Orvel PREFIX "" RUNTIME_OUTPUT_DIRECTORY ${RFE_WINDOWS_BIN})
target_include_directories(rfe_orvel_standin PUBLIC ${PROJECT_SOURCE_DIR})
target_compile_definitions(rfe_orvel_standin PRIVATE
  RFE_BUILDING_HOST_STANDIN ovGetDepotPrjPath=TestHostGetDepotPrjPath)
# Everything of test_host.cc, nothing of the static run-time libraries (each
# module keeps its own copy of those).
target_link_options(rfe_orvel_standin PRIVATE -Wl,--export-all-symbols -Wl,--exclude-libs,libgcc.a:libgcc_eh.a:libstdc++.a:libsupc++.a:libwinpthread.a:libpthread.a:libmingw32.a:libmingwex.a)

add_library(rfe_tileset_standin SHARED support/windows/tileset_standin.cc)
set_target_properties(rfe_tileset_standin PROPERTIES
  OUTPUT_NAME OrvelTileset PREFIX "" RUNTIME_OUTPUT_DIRECTORY ${RFE_WINDOWS_BIN})
target_compile_definitions(rfe_tileset_standin PRIVATE RFE_BUILDING_HOST_STANDIN)
target_link_libraries(rfe_tileset_standin PRIVATE rfe_orvel_standin)

add_library(rfe_test_host STATIC support/temp_dir.cc)
target_include_directories(rfe_test_host PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(rfe_test_host PUBLIC rfe_frame rfe_orvel_standin GTest::gtest)
add_dependencies(rfe_test_host rfe_tileset_standin)

# rfe_register_windows_test(NAME LABELS SOURCES...): the Windows part of
# rfe_add_test.
#
# A test with a POSIX-only source, one whose file name ends in "_posix.cc" or
# "_posix_test.cc", is not built on Windows.  Every other test program is
# built beside the DLLs and run by ctest through Wine, each test case on its
# own; the cases are listed when ctest starts, not at build time, so that the
# build does not need Wine.  A case that hangs (Wine waiting on a dialog
# nobody sees, say) fails after two minutes.
function(rfe_register_windows_test name labels)
  foreach(source IN LISTS ARGN)
    if(source MATCHES "_posix(_test)?\\.cc$")
      set_target_properties(${name} PROPERTIES EXCLUDE_FROM_ALL TRUE)
      return()
    endif()
  endforeach()
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${RFE_WINDOWS_BIN})
  set(properties TIMEOUT 120)
  if(labels)
    list(APPEND properties LABELS "${labels}")
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120 PROPERTIES ${properties})
endfunction()
