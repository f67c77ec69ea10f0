# ScreenCaptureStream on X11: MIT-SHM grabs of a RandR display on DAMAGE and pointer events, the
# XFixes cursor drawn in.
pkg_check_modules(XCB_CAPTURE REQUIRED IMPORTED_TARGET xcb xcb-shm xcb-randr xcb-xfixes xcb-damage xcb-xinput)
add_library(quorvel_platform_capture STATIC linux/x11_screen_capture.cpp)
target_link_libraries(quorvel_platform_capture
  PUBLIC quorvel_platform_core quorvel_runtime
  PRIVATE quorvel_platform_xcb PkgConfig::XCB_CAPTURE)
