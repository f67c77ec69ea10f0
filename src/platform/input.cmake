# InputSink on XTest through XCB.

add_library(quorvel_platform_input STATIC linux/keymap.cpp linux/xtest_input_sink.cpp)
target_link_libraries(quorvel_platform_input
  PUBLIC quorvel_platform_core
  PRIVATE quorvel_platform_xcb PkgConfig::XCB PkgConfig::XCB_XTEST Qt6::Core)
