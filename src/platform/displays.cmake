# DisplayDirectory on RandR through XCB.

# The XCB connection and reply owners that every X11 backend uses (header-only; Gantry shares it).
add_library(quorvel_platform_xcb INTERFACE)
target_link_libraries(quorvel_platform_xcb INTERFACE quorvel_platform_core PkgConfig::XCB PkgConfig::XCB_RANDR)

add_library(quorvel_platform_displays STATIC linux/randr_display_directory.cpp)
target_link_libraries(quorvel_platform_displays PUBLIC quorvel_platform_core PRIVATE quorvel_platform_xcb PkgConfig::XCB PkgConfig::XCB_RANDR)
