quorvel_add_test(platform_gnome_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/gnome_backends_test.cpp
  LIBS quorvel_platform_gnome quorvel_desktop_input PkgConfig::XKBCOMMON GTest::gtest_main
  LABELS unit)
