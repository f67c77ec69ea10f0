# InputSink on XTest through XCB.
pkg_check_modules(QUORVEL_XCB_XTEST REQUIRED IMPORTED_TARGET GLOBAL xcb xcb-xtest)

add_library(quorvel_platform_input STATIC linux/keymap.cpp linux/xtest_input_sink.cpp)
target_link_libraries(quorvel_platform_input
  PUBLIC quorvel_platform_core
  PRIVATE quorvel_platform_xcb PkgConfig::QUORVEL_XCB_XTEST Qt6::Core)
