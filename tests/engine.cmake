# The catalogue engine: lock files, the writer queue, the cache, the store.
set(RFE_ENGINE_DIR ${CMAKE_CURRENT_SOURCE_DIR}/engine)
rfe_add_test(engine_file_lock_test ${RFE_ENGINE_DIR}/file_lock_test.cc LABELS tsan)
rfe_add_test(engine_write_queue_test ${RFE_ENGINE_DIR}/write_queue_test.cc LABELS tsan)
rfe_add_test(engine_catalogue_cache_test ${RFE_ENGINE_DIR}/catalogue_cache_test.cc LABELS tsan)
rfe_add_test(engine_catalogue_store_test ${RFE_ENGINE_DIR}/catalogue_store_test.cc LABELS tsan)
target_link_libraries(engine_catalogue_store_test PRIVATE rfe_changes_fixture)
if(NOT WIN32)
  rfe_add_test(engine_stopped_holder_test ${RFE_ENGINE_DIR}/stopped_holder_test.cc LABELS tsan)
  target_link_libraries(engine_stopped_holder_test PRIVATE rfe_changes_fixture)
endif()

# Several server processes on one depot: the real orvel-server, started the
# way the end-to-end tests start it.
if(RFE_HOST_BUILD)
  add_executable(engine_two_processes_test
    ${RFE_ENGINE_DIR}/two_processes_test.cc
    ${CMAKE_CURRENT_SOURCE_DIR}/e2e/server_process.cc)
  target_include_directories(engine_two_processes_test PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(engine_two_processes_test PRIVATE
    PkgConfig::CPP_HTTPLIB nlohmann_json::nlohmann_json GTest::gtest_main Threads::Threads)
  target_compile_definitions(engine_two_processes_test PRIVATE
    ORVEL_SERVER_FILE="$<TARGET_FILE:orvel-server>"
    RFE_PLUGIN_FILE="$<TARGET_FILE:RegionFilesExtender>")
  add_dependencies(engine_two_processes_test orvel-server RegionFilesExtender)
  gtest_discover_tests(engine_two_processes_test DISCOVERY_TIMEOUT 60 PROPERTIES LABELS "e2e;tsan" TIMEOUT 180)
endif()
