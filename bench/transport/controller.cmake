# Newest-wins media queue on a throttled link: frames come faster than the endpoint takes them.
add_executable(bench_media_queue controller/media_queue_bench.cpp)
target_include_directories(bench_media_queue PRIVATE ${PROJECT_SOURCE_DIR}/tests)
target_link_libraries(bench_media_queue PRIVATE quorvel_transport_controller benchmark::benchmark)
