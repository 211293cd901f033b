# The changing region commands against the bare cost of their work, and
# contended writes with the spin lock and with the timed lock.
set(RFE_CHANGES_BENCH_DIR ${CMAKE_CURRENT_SOURCE_DIR}/changes)

add_library(rfe_bench_catalogue STATIC ${RFE_CHANGES_BENCH_DIR}/bench_catalogue.cc)
target_link_libraries(rfe_bench_catalogue PUBLIC rfe_test_host)

rfe_add_bench(changes_bench ${RFE_CHANGES_BENCH_DIR}/changes_bench.cc)
target_link_libraries(changes_bench PRIVATE rfe_bench_catalogue)

rfe_add_bench(changes_contended_bench ${RFE_CHANGES_BENCH_DIR}/contended_bench.cc)
target_link_libraries(changes_contended_bench PRIVATE rfe_bench_catalogue)

rfe_add_bench(changes_large_body_bench ${RFE_CHANGES_BENCH_DIR}/large_body_bench.cc)

# The cost of catalogue histories: adds with it off and on, its reads, its bytes.
add_executable(changes_history_bench ${RFE_CHANGES_BENCH_DIR}/history_bench.cc)
set_target_properties(changes_history_bench PROPERTIES ENABLE_EXPORTS ON)
target_link_libraries(changes_history_bench PRIVATE rfe_bench_catalogue rfe_test_host)
