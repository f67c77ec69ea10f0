# ScreenCaptureStream on X11: MIT-SHM grabs of a RandR display on DAMAGE and pointer events, the
# XFixes cursor drawn in; the display directory names the display in its texts.
add_library(quorvel_platform_capture STATIC linux/x11_screen_capture.cpp)
target_link_libraries(quorvel_platform_capture
  PUBLIC quorvel_platform_core quorvel_runtime
  PRIVATE quorvel_platform_displays quorvel_platform_xcb PkgConfig::XCB PkgConfig::XCB_SHM PkgConfig::XCB_RANDR PkgConfig::XCB_XFIXES
    PkgConfig::XCB_DAMAGE PkgConfig::XCB_XINPUT)
