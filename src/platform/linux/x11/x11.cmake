# The X11 bundle (X11Desktop): a facility per library, so tests link only what they drive.

# The XCB connection and reply owners that every X11 backend uses (header-only; Gantry shares it).
add_library(quorvel_platform_xcb INTERFACE)
target_link_libraries(quorvel_platform_xcb INTERFACE quorvel_platform_core PkgConfig::XCB PkgConfig::XCB_RANDR)

# DisplayDirectory on RandR.
add_library(quorvel_platform_displays STATIC linux/x11/randr_display_directory.cpp)
target_link_libraries(quorvel_platform_displays PUBLIC quorvel_platform_core PRIVATE quorvel_platform_xcb PkgConfig::XCB PkgConfig::XCB_RANDR)

# ScreenCaptureStream: MIT-SHM grabs of a RandR display on DAMAGE and pointer events, the XFixes
# cursor drawn in.
add_library(quorvel_platform_capture STATIC linux/x11/x11_screen_capture.cpp)
target_link_libraries(quorvel_platform_capture
  PUBLIC quorvel_platform_core quorvel_runtime
  PRIVATE quorvel_platform_frame_pacer quorvel_platform_displays quorvel_platform_xcb PkgConfig::XCB PkgConfig::XCB_SHM PkgConfig::XCB_RANDR PkgConfig::XCB_XFIXES
    PkgConfig::XCB_DAMAGE PkgConfig::XCB_XINPUT)

# InputSink on XTest.
add_library(quorvel_platform_input STATIC linux/x11/xtest_input_sink.cpp)
target_link_libraries(quorvel_platform_input
  PUBLIC quorvel_platform_core quorvel_platform_keymap
  PRIVATE quorvel_platform_xcb PkgConfig::XCB PkgConfig::XCB_XTEST Qt6::Core)

# WindowSystem on EWMH and ICCCM (WM_STATE).
add_library(quorvel_platform_windows STATIC linux/x11/ewmh_window_system.cpp)
target_link_libraries(quorvel_platform_windows
  PUBLIC quorvel_platform_core quorvel_platform_window_owner
  PRIVATE quorvel_platform_xcb PkgConfig::XCB PkgConfig::XCB_EWMH)

# What the X server lets the app do (a screen grab, XTEST), and the bundle of them all.
add_library(quorvel_platform_x11 STATIC linux/x11/x11_desktop_capabilities.cpp linux/x11/x11_desktop.cpp)
target_link_libraries(quorvel_platform_x11
  PUBLIC quorvel_platform_core quorvel_platform_permissions quorvel_platform_displays quorvel_platform_capture
    quorvel_platform_input quorvel_platform_windows
  PRIVATE quorvel_platform_xcb PkgConfig::XCB PkgConfig::XCB_SHM PkgConfig::XCB_XTEST)
