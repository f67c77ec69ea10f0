quorvel_add_test(desktop_capture_unit_tests
  SOURCES h264_encoding_test.cpp window_capture_service_test.cpp capture_doubles.cpp
  LIBS quorvel_desktop_capture quorvel_test_main_core Qt6::Test
  LABELS unit)
