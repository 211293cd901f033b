# Benchmarks of the read path: get through the plug-in against a bare parse
# and dump and of an unknown project against a known one, the heap use of
# CUtf8ToAnsi, the memory of concurrent cold gets, and what telling a
# request's client and checking its Host name cost.
set(RFE_READ_PATH_BENCH_DIR ${CMAKE_CURRENT_SOURCE_DIR}/read_path)
rfe_add_bench(read_path_get_bench ${RFE_READ_PATH_BENCH_DIR}/get_bench.cc)
rfe_add_bench(read_path_utf8_to_ansi_bench ${RFE_READ_PATH_BENCH_DIR}/utf8_to_ansi_bench.cc)
rfe_add_bench(read_path_cold_get_memory_bench ${RFE_READ_PATH_BENCH_DIR}/cold_get_memory_bench.cc)
add_executable(read_path_metrics_bench ${RFE_READ_PATH_BENCH_DIR}/metrics_bench.cc)
target_link_libraries(read_path_metrics_bench PRIVATE orvel_host benchmark::benchmark)
add_executable(read_path_identity_bench ${RFE_READ_PATH_BENCH_DIR}/identity_bench.cc)
target_link_libraries(read_path_identity_bench PRIVATE orvel_host benchmark::benchmark)
