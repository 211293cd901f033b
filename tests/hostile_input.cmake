# Hostile input and files: the level-limited parser, reads that never block,
# size limits, temporary files, names that differ in case, the settings.
set(RFE_HOSTILE_DIR ${CMAKE_CURRENT_SOURCE_DIR})

rfe_add_test(platform_json_parse_test ${RFE_HOSTILE_DIR}/platform/json_parse_test.cc)
rfe_add_test(regions_hostile_body_test ${RFE_HOSTILE_DIR}/regions/hostile_body_test.cc)
target_link_libraries(regions_hostile_body_test PRIVATE rfe_changes_fixture)
rfe_add_test(platform_file_io_posix_test ${RFE_HOSTILE_DIR}/platform/file_io_posix_test.cc)
rfe_add_test(regions_hostile_files_posix_test ${RFE_HOSTILE_DIR}/regions/hostile_files_posix_test.cc)
target_link_libraries(regions_hostile_files_posix_test PRIVATE rfe_changes_fixture read_path_checks)
rfe_add_test(common_plugin_settings_test ${RFE_HOSTILE_DIR}/common/plugin_settings_test.cc)
