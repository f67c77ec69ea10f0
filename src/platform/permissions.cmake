# PermissionProbe on X11: what the server allows (a screen grab, XTEST) and the user's consent,
# kept in the settings.
add_library(quorvel_platform_permissions STATIC
  desktop_permission.h
  linux/consent_permission_probe.cpp
  linux/consent_permission_probe.h)
target_link_libraries(quorvel_platform_permissions
  PUBLIC quorvel_platform_core Qt6::Core
  PRIVATE quorvel_platform_xcb PkgConfig::XCB PkgConfig::XCB_SHM PkgConfig::XCB_XTEST)
