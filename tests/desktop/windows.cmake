quorvel_add_test(desktop_windows_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/window_placement_test.cpp
  LIBS quorvel_desktop_windows quorvel_test_doubles quorvel_test_main_core
  LABELS unit)

# Each kind of failure the platform reports, in the user's words.
quorvel_add_test(desktop_failure_text_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/failure_text_test.cpp
  LIBS quorvel_platform_core GTest::gtest_main
  LABELS unit)

quorvel_add_test(desktop_windows_x11_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/window_placement_x11_test.cpp
  LIBS quorvel_desktop_windows quorvel_platform_windows quorvel_platform_displays quorvel_platform_workspace quorvel_test_randr_layout
       quorvel_test_window_process quorvel_test_x_server quorvel_test_main_core
  LABELS x11)
