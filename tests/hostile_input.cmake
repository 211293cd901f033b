# Hostile input and files: the level-limited parser, reads that never block,
# size limits, temporary files, names that differ in case, the settings.
set(RFE_HOSTILE_DIR ${CMAKE_CURRENT_SOURCE_DIR})

rfe_add_test(platform_json_parse_test ${RFE_HOSTILE_DIR}/platform/json_parse_test.cc)
rfe_add_test(regions_hostile_body_test ${RFE_HOSTILE_DIR}/regions/hostile_body_test.cc)
target_link_libraries(regions_hostile_body_test PRIVATE rfe_changes_fixture)
