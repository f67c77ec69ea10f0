quorvel_add_test(transport_controller_tests
  SOURCES
    controller/media_send_queue_test.cpp
    controller/peer_messaging_controller_test.cpp
    controller/subscriber_table_test.cpp
  LIBS quorvel_transport_controller quorvel_test_main_core)
