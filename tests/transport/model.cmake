quorvel_add_test(transport_model_tests
  SOURCES connection_message_test.cpp remote_input_event_test.cpp video_packet_test.cpp
  LIBS quorvel_transport_model GTest::gtest_main
  LABELS unit)
