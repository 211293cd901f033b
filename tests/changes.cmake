# The changing region commands (add, del, mod, setfiles) and the catalogue lock.
set(RFE_CHANGES_DIR ${CMAKE_CURRENT_SOURCE_DIR}/changes)

add_library(rfe_changes_fixture STATIC ${RFE_CHANGES_DIR}/catalogue_fixture.cc)
target_link_libraries(rfe_changes_fixture PUBLIC rfe_test_host)

# rfe_changes_test(NAME source [LABELS labels...]): one suite with the fixture.
function(rfe_changes_test name source)
  rfe_add_test(${name} ${RFE_CHANGES_DIR}/${source} ${ARGN})
  target_link_libraries(${name} PRIVATE rfe_changes_fixture)
endfunction()

rfe_changes_test(changes_add_test add_test.cc)
rfe_changes_test(changes_del_test del_test.cc)
rfe_changes_test(changes_mod_test mod_test.cc)
rfe_changes_test(changes_setfiles_test setfiles_test.cc)
rfe_changes_test(changes_region_reference_test region_reference_test.cc)
rfe_changes_test(changes_error_position_test error_position_test.cc)
rfe_changes_test(changes_lock_timeout_test lock_timeout_test.cc)
rfe_changes_test(changes_lock_release_test lock_release_test.cc LABELS tsan)
rfe_changes_test(changes_concurrency_test concurrency_test.cc LABELS tsan)

rfe_add_test(changes_timed_rw_lock_test ${RFE_CHANGES_DIR}/timed_rw_lock_test.cc LABELS tsan)
