quorvel_add_test(platform_gnome_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/gnome_backends_test.cpp
  LIBS quorvel_platform_gnome quorvel_desktop_input PkgConfig::PIPEWIRE PkgConfig::XKBCOMMON Qt6::Core GTest::gtest_main
  LABELS unit)

# The input sink and the clipboard of mutter's remote desktop session, in a headless mutter per test.
quorvel_add_test(platform_gnome_input_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/mutter_input_sink_test.cpp
  LIBS quorvel_platform_gnome quorvel_test_gnome_session quorvel_test_wayland_clients quorvel_test_main_core
  LABELS gnome)
