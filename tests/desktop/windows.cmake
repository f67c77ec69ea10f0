quorvel_add_test(desktop_windows_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/window_placement_test.cpp
  LIBS quorvel_desktop_windows quorvel_test_main_core
  LABELS unit)
