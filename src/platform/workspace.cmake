# Workspace on GIO desktop entries, with running instances found among the X server's windows.
add_library(quorvel_platform_workspace STATIC
  workspace.h
  linux/gio_workspace.cpp
  linux/gio_workspace.h)
target_link_libraries(quorvel_platform_workspace
  PUBLIC quorvel_platform_core
  PRIVATE quorvel_platform_xcb PkgConfig::GIO Qt6::Core)
