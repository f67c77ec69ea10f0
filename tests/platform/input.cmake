# An X client that logs the input it receives, for the input tests of every layer.
add_library(quorvel_test_x_input_recorder STATIC ${CMAKE_CURRENT_LIST_DIR}/x_input_recorder.cpp)
target_include_directories(quorvel_test_x_input_recorder PUBLIC ${PROJECT_SOURCE_DIR}/tests)
target_link_libraries(quorvel_test_x_input_recorder PUBLIC PkgConfig::XCB PkgConfig::XCB_KEYSYMS)

quorvel_add_test(platform_keymap_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/keymap_test.cpp
  LIBS quorvel_platform_input GTest::gtest_main
  LABELS unit)

quorvel_add_test(platform_input_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/xtest_input_sink_test.cpp
  LIBS quorvel_platform_input quorvel_test_x_input_recorder quorvel_test_x_server Qt6::Core GTest::gtest_main
  LABELS x11)
