# The catalogue engine: add on a large cached catalogue against the bare
# dump and write, and get with and without the cache.
rfe_add_bench(engine_bench ${CMAKE_CURRENT_SOURCE_DIR}/engine/engine_bench.cc)
target_link_libraries(engine_bench PRIVATE rfe_bench_catalogue)

# The bare durable save that add_rates compares the changes with.
add_executable(durable_save_rate ${CMAKE_CURRENT_SOURCE_DIR}/engine/durable_save_rate.cc)
target_link_libraries(durable_save_rate PRIVATE orvelfc)
