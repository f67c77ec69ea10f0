quorvel_add_test(desktop_input_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/input_controller_test.cpp
  LIBS quorvel_desktop_input quorvel_test_doubles GTest::gtest_main
  LABELS unit)

quorvel_add_test(desktop_input_x11_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/input_controller_x11_test.cpp
  LIBS quorvel_desktop_input quorvel_platform_input quorvel_platform_displays quorvel_test_randr_layout
       quorvel_test_x_input_recorder quorvel_test_x_server quorvel_test_main_core
  LABELS x11)
