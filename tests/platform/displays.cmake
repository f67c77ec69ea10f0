# RandR layout changes for tests that need more than one display.
add_library(quorvel_test_randr_layout STATIC ${CMAKE_CURRENT_LIST_DIR}/randr_test_layout.cpp)
target_include_directories(quorvel_test_randr_layout PUBLIC ${PROJECT_SOURCE_DIR}/tests)
target_link_libraries(quorvel_test_randr_layout PUBLIC PkgConfig::XCB PkgConfig::XCB_RANDR PRIVATE quorvel_platform_core)

quorvel_add_test(platform_edid_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/edid_tag_test.cpp
  LIBS quorvel_platform_displays GTest::gtest_main
  LABELS unit)

quorvel_add_test(platform_displays_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/randr_display_directory_test.cpp
  LIBS quorvel_platform_displays quorvel_test_randr_layout quorvel_test_x_server GTest::gtest_main
  LABELS x11)
