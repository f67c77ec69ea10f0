# The QUIC endpoints: handshake time, media throughput and latency at 60 x 200 KB per second,
# clean and with emulated delay and loss. Run under scripts/with-test-services.
if(TARGET quorvel_test_endpoints)
  add_executable(bench_transport_endpoints endpoints_bench.cpp)
  target_include_directories(bench_transport_endpoints PRIVATE ${PROJECT_SOURCE_DIR}/tests/transport/endpoints)
  
  target_link_libraries(bench_transport_endpoints PRIVATE quorvel_test_endpoints Qt6::Core)
endif()

# A flood (or, with --burst, bursts) of fresh-certificate handshakes beside one served stream, with the pins on the real
# Secret Service. Run under scripts/with-test-services.
if(TARGET quorvel_test_endpoints AND TARGET quorvel_transport_identity)
  add_executable(bench_transport_flood flood_bench.cpp)
  target_include_directories(bench_transport_flood PRIVATE ${PROJECT_SOURCE_DIR}/tests/transport/endpoints)
  target_link_libraries(bench_transport_flood PRIVATE quorvel_test_endpoints quorvel_transport_identity
                        quorvel_platform_secret_keychain Qt6::Core)
endif()
