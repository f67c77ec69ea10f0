# DisplayDirectory on RandR through XCB.
pkg_check_modules(QUORVEL_XCB_RANDR REQUIRED IMPORTED_TARGET GLOBAL xcb xcb-randr)

# The XCB connection and reply owners that every X11 backend uses (header-only; Gantry shares it).
add_library(quorvel_platform_xcb INTERFACE)
target_link_libraries(quorvel_platform_xcb INTERFACE quorvel_platform_core PkgConfig::QUORVEL_XCB_RANDR)

add_library(quorvel_platform_displays STATIC linux/randr_display_directory.cpp)
target_link_libraries(quorvel_platform_displays PUBLIC quorvel_platform_core PRIVATE quorvel_platform_xcb PkgConfig::QUORVEL_XCB_RANDR)
