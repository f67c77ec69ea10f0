quorvel_add_test(transport_model_tests
  SOURCES video_packet_test.cpp
  LIBS quorvel_transport_model GTest::gtest_main
  LABELS unit)
