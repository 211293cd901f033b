# The read path: the plug-in frame, the common services, get and the
# project file list, and the foundation stand-ins they rest on.
#
# They run on every build.  The cases that need POSIX itself (the ELF module
# loaded with dlopen, POSIX file limits, pages mapped at chosen addresses)
# are in the *_posix_test.cc files, which rfe_add_test leaves out of the
# Windows build; the Windows build checks its DLL and its guard in suites of
# its own.

set(RFE_READ_PATH_DIR ${CMAKE_CURRENT_SOURCE_DIR}/read_path)

# Answer checks and fixtures shared by the suites below.
add_library(read_path_checks STATIC ${RFE_READ_PATH_DIR}/answer_checks.cc)
target_link_libraries(read_path_checks PUBLIC rfe_test_host nlohmann_json::nlohmann_json)

# read_path_test(NAME [LABELS labels...]): read_path/NAME.cc as the test
# executable read_path_NAME.
function(read_path_test name)
  rfe_add_test(read_path_${name} ${RFE_READ_PATH_DIR}/${name}.cc ${ARGN})
  target_link_libraries(read_path_${name} PRIVATE read_path_checks)
endfunction()

read_path_test(exports_log_test)
read_path_test(module_posix_test)
read_path_test(guard_test)
read_path_test(guard_posix_test)
read_path_test(lock_release_test)
read_path_test(router_test)
read_path_test(response_test)
read_path_test(error_position_test)
read_path_test(get_test)
read_path_test(projfiles_test)
read_path_test(project_paths_test)
read_path_test(query_string_test)
read_path_test(text_test)
read_path_test(ovstring_test)
read_path_test(json_test)
read_path_test(json_file_test LABELS tsan)
read_path_test(json_file_posix_test LABELS tsan)
read_path_test(spin_lock_test LABELS tsan)
read_path_test(concurrent_read_test LABELS tsan)
