quorvel_add_test(desktop_input_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/mac_input_controller_test.cpp
  LIBS quorvel_desktop_input quorvel_test_support GTest::gtest_main
  LABELS unit)
