# Window ownership rules, shared by every WindowSystem and its users.
add_library(quorvel_platform_window_owner STATIC window_system.h window_owner.cpp)
target_link_libraries(quorvel_platform_window_owner PUBLIC quorvel_platform_core)

# WindowSystem on EWMH and ICCCM (WM_STATE) through XCB.
add_library(quorvel_platform_windows STATIC linux/ewmh_window_system.cpp)
target_link_libraries(quorvel_platform_windows
  PUBLIC quorvel_platform_core quorvel_platform_window_owner
  PRIVATE quorvel_platform_xcb PkgConfig::XCB PkgConfig::XCB_EWMH)

# WindowSystem on GNOME, over our GNOME Shell extension's D-Bus API.
add_library(quorvel_platform_gnome_windows STATIC linux/gnome/shell_window_system.cpp)
target_link_libraries(quorvel_platform_gnome_windows
  PUBLIC quorvel_platform_core quorvel_platform_window_owner PkgConfig::GIO)
target_compile_definitions(quorvel_platform_gnome_windows
  PUBLIC QUORVEL_SHELL_EXTENSION_UUID="${QUORVEL_SHELL_EXTENSION_UUID}")
