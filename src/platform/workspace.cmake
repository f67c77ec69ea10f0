# Workspace on GIO desktop entries, with running instances found among the window system's windows.
add_library(quorvel_platform_workspace STATIC
  workspace.h
  linux/gio_workspace.cpp
  linux/gio_workspace.h)
target_link_libraries(quorvel_platform_workspace
  PUBLIC quorvel_platform_core quorvel_platform_window_owner
  PRIVATE PkgConfig::GIO Qt6::Core)
