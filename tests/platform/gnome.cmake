quorvel_add_test(platform_gnome_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/gnome_backends_test.cpp
  LIBS quorvel_platform_gnome quorvel_desktop_input PkgConfig::PIPEWIRE PkgConfig::XKBCOMMON Qt6::Core GTest::gtest_main
  LABELS unit)

# Failed calls to the compositor, by their kind and in the user's words, on a private session bus.
quorvel_add_test(platform_bus_failure_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/bus_failure_test.cpp
  LIBS quorvel_platform_gnome quorvel_test_private_session_bus Qt6::Core GTest::gtest_main
  LABELS services)

# The input sink and the clipboard of mutter's remote desktop session, in a headless mutter per test.
quorvel_add_test(platform_gnome_input_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/mutter_input_sink_test.cpp
  LIBS quorvel_platform_gnome quorvel_desktop_input quorvel_test_gnome_session quorvel_test_wayland_clients
       quorvel_test_main_core
  LABELS gnome)
target_compile_definitions(platform_gnome_input_tests PRIVATE
  QUORVEL_SHELL_EXTENSION_DIR="${QUORVEL_SHELL_EXTENSION_DIR}")
