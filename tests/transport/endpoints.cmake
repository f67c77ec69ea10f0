add_library(quorvel_test_endpoints STATIC
  endpoints/test_identity.cpp
  endpoints/endpoint_fixture.cpp
)
target_include_directories(quorvel_test_endpoints PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/endpoints)
target_link_libraries(quorvel_test_endpoints
  PUBLIC quorvel_transport_endpoints quorvel_transport_link_emulation quorvel_test_support GTest::gtest PRIVATE PkgConfig::GNUTLS)

quorvel_add_test(transport_endpoints_tests
  SOURCES endpoints/endpoints_tests.cpp
  LIBS quorvel_test_endpoints quorvel_test_main_core
  LABELS services)

quorvel_add_test(transport_server_fault_tests
  SOURCES endpoints/server_fault_tests.cpp endpoints/raw_peer.cpp
  LIBS quorvel_test_endpoints quorvel_test_main_core
  LABELS services)

quorvel_add_test(transport_framing_tests
  SOURCES endpoints/framing_tests.cpp
  LIBS quorvel_transport_endpoints GTest::gtest_main
  LABELS unit)

if(TARGET quorvel_transport_identity)
  quorvel_add_test(transport_keyring_endpoints_tests
    SOURCES endpoints/keyring_endpoints_tests.cpp
    LIBS quorvel_test_endpoints quorvel_transport_identity quorvel_platform_crypto quorvel_platform_secret_keychain
         quorvel_test_main_core
    LABELS services)
endif()

quorvel_add_test(transport_send_stream_tests
  SOURCES quic/send_stream_test.cpp quic/handshake_admission_test.cpp
  LIBS quorvel_transport_endpoints GTest::gtest_main
  LABELS unit)

quorvel_add_test(transport_network_loop_tests
  SOURCES quic/network_loop_test.cpp
  LIBS quorvel_transport_endpoints GTest::gtest_main
  LABELS unit)

quorvel_add_test(transport_link_emulation_tests
  SOURCES quic/link_emulation_test.cpp
  LIBS quorvel_transport_link_emulation GTest::gtest_main
  LABELS unit)

quorvel_add_test(transport_handshake_turns_tests
  SOURCES quic/handshake_turns_test.cpp
  LIBS quorvel_test_endpoints GTest::gtest_main
  LABELS unit)
