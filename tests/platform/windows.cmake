# A window client process for window-management tests, and its launcher.
add_executable(quorvel_test_window_client ${CMAKE_CURRENT_LIST_DIR}/test_window_client.cpp)
target_link_libraries(quorvel_test_window_client PRIVATE PkgConfig::XCB PkgConfig::XCB_ICCCM)

add_library(quorvel_test_window_process STATIC ${CMAKE_CURRENT_LIST_DIR}/test_window_process.cpp)
target_include_directories(quorvel_test_window_process PUBLIC ${PROJECT_SOURCE_DIR}/tests)
target_compile_definitions(quorvel_test_window_process PRIVATE
  QUORVEL_TEST_WINDOW_CLIENT="$<TARGET_FILE:quorvel_test_window_client>")
add_dependencies(quorvel_test_window_process quorvel_test_window_client)

quorvel_add_test(platform_windows_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ewmh_window_system_test.cpp
  LIBS quorvel_platform_windows quorvel_test_window_process quorvel_test_x_server PkgConfig::XCB GTest::gtest_main
  LABELS x11)

quorvel_add_test(platform_window_owner_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/window_owner_test.cpp
  LIBS quorvel_platform_window_owner GTest::gtest_main
  LABELS unit)

# WindowSystem over our GNOME Shell extension, in a headless gnome-shell per test.
quorvel_add_test(platform_gnome_windows_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/shell_window_system_test.cpp
  LIBS quorvel_platform_gnome_windows quorvel_platform_workspace quorvel_test_gnome_session quorvel_test_wayland_clients
       quorvel_test_main_core
  LABELS gnome)
target_compile_definitions(platform_gnome_windows_tests PRIVATE
  QUORVEL_SHELL_EXTENSION_DIR="${QUORVEL_SHELL_EXTENSION_DIR}")
