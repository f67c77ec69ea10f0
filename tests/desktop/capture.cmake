quorvel_add_test(desktop_capture_unit_tests
  SOURCES bit_rate_controller_test.cpp h264_encoding_test.cpp window_capture_service_test.cpp
          window_capture_policy_test.cpp
  LIBS quorvel_desktop_capture quorvel_test_doubles quorvel_test_main_core Qt6::Test
  LABELS unit)

quorvel_add_test(desktop_capture_x11_tests
  SOURCES capture_decoding_test.cpp
  LIBS quorvel_desktop_capture quorvel_platform_capture quorvel_platform_video quorvel_platform_displays
       quorvel_test_h264_decoder quorvel_test_x_client quorvel_test_x_server quorvel_test_main_core
  LABELS x11)

quorvel_add_test(desktop_capture_failure_text_tests
  SOURCES capture_failure_text_test.cpp
  LIBS quorvel_desktop_capture_failure_text GTest::gtest_main
  LABELS unit)
