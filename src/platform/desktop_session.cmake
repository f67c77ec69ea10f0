# The session the app runs in, detected once, and the bundle of backends it takes.
add_library(quorvel_platform_desktop_session STATIC
  desktop_session.h
  linux/session/desktop_session.cpp
  linux/session/desktop_session.h)
target_link_libraries(quorvel_platform_desktop_session
  PUBLIC quorvel_platform_core quorvel_platform_x11 quorvel_platform_gnome
  PRIVATE PkgConfig::GIO)
