# Newest-wins media queue on a throttled link: frames come faster than the endpoint takes them.
# It runs in the tests' virtual time.
if(TARGET quorvel_test_doubles)
  add_executable(bench_media_queue controller/media_queue_bench.cpp)
  target_link_libraries(bench_media_queue PRIVATE quorvel_transport_controller quorvel_test_doubles benchmark::benchmark)
endif()
