# The catalogue engine: lock files, the writer queue, the cache, the store.
set(RFE_ENGINE_DIR ${CMAKE_CURRENT_SOURCE_DIR}/engine)
rfe_add_test(engine_file_lock_test ${RFE_ENGINE_DIR}/file_lock_test.cc LABELS tsan)
rfe_add_test(engine_write_queue_test ${RFE_ENGINE_DIR}/write_queue_test.cc LABELS tsan)
rfe_add_test(engine_catalogue_cache_test ${RFE_ENGINE_DIR}/catalogue_cache_test.cc LABELS tsan)
rfe_add_test(engine_catalogue_store_test ${RFE_ENGINE_DIR}/catalogue_store_test.cc LABELS tsan)
target_link_libraries(engine_catalogue_store_test PRIVATE rfe_changes_fixture)
