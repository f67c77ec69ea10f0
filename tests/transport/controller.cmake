quorvel_add_test(transport_controller_tests
  SOURCES
    controller/media_delivery_test.cpp
    controller/media_send_queue_test.cpp
    controller/peer_messaging_controller_test.cpp
    controller/subscriber_table_test.cpp
  LIBS quorvel_transport_controller quorvel_test_doubles quorvel_test_main_core)

if(TARGET quorvel_test_endpoints)
  quorvel_add_test(transport_controller_endpoints_tests
    SOURCES controller/controller_endpoints_test.cpp controller/narrow_link_test.cpp
    LIBS quorvel_transport_controller quorvel_test_endpoints quorvel_test_main_core
    LABELS services)
endif()
