# PermissionProbe: what the desktop allows (DesktopCapabilities, given by each bundle) and the
# user's consent, kept in the settings.
add_library(quorvel_platform_permissions STATIC
  desktop_permission.h
  linux/consent_permission_probe.cpp
  linux/consent_permission_probe.h)
target_link_libraries(quorvel_platform_permissions PUBLIC quorvel_platform_core Qt6::Core)
