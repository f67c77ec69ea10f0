# A plain X client for tests: paints colours, moves the pointer and changes the RandR layout.
add_library(quorvel_test_x_client STATIC x_test_client.cpp)
target_include_directories(quorvel_test_x_client PUBLIC ${PROJECT_SOURCE_DIR}/tests)
target_link_libraries(quorvel_test_x_client PRIVATE PkgConfig::XCB PkgConfig::XCB_RANDR PkgConfig::XCB_XTEST)

quorvel_add_test(platform_capture_tests
  SOURCES x11_screen_capture_test.cpp
  LIBS quorvel_platform_capture quorvel_desktop_capture_failure_text quorvel_test_randr_layout quorvel_test_x_client quorvel_test_x_server quorvel_test_main_core
  LABELS x11)

quorvel_add_test(platform_frame_pacer_tests
  SOURCES frame_pacer_test.cpp
  LIBS quorvel_platform_frame_pacer GTest::gtest_main
  LABELS unit)
