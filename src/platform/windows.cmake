# WindowSystem on EWMH and ICCCM (WM_STATE) through XCB.

add_library(quorvel_platform_windows STATIC linux/ewmh_window_system.cpp)
target_link_libraries(quorvel_platform_windows
  PUBLIC quorvel_platform_core
  PRIVATE quorvel_platform_xcb PkgConfig::XCB PkgConfig::XCB_EWMH)
