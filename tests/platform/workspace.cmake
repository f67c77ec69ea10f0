quorvel_add_test(platform_workspace_x11_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/gio_workspace_test.cpp
  LIBS quorvel_platform_workspace quorvel_platform_windows quorvel_test_window_process quorvel_test_x_server
       quorvel_test_main_core
  LABELS x11)
target_compile_definitions(platform_workspace_x11_tests PRIVATE
  QUORVEL_TEST_WINDOW_CLIENT="$<TARGET_FILE:quorvel_test_window_client>")
add_dependencies(platform_workspace_x11_tests quorvel_test_window_client)
