quorvel_add_test(platform_permissions_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/consent_permission_probe_test.cpp
  LIBS quorvel_platform_x11 quorvel_test_x_server quorvel_test_main_core
  LABELS x11)
