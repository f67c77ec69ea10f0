# GNOME on Wayland: DisplayDirectory, ScreenCaptureStream, InputSink and the permissions'
# capabilities on mutter's D-Bus interfaces (DisplayConfig, ScreenCast, RemoteDesktop) and
# PipeWire, with the session's keymap read over Wayland; and the choice between them and the X11
# backends.
add_library(quorvel_platform_gnome STATIC
  linux/gnome/gnome_desktop.cpp
  linux/gnome/input_work_queue.cpp
  linux/gnome/mutter_bus.cpp
  linux/gnome/mutter_display_directory.cpp
  linux/gnome/mutter_input_sink.cpp
  linux/gnome/mutter_remote_desktop.cpp
  linux/gnome/mutter_screen_capture.cpp
  linux/gnome/session_keymap.cpp
  linux/gnome/typable_keys.cpp)
target_link_libraries(quorvel_platform_gnome
  PUBLIC quorvel_platform_core quorvel_platform_permissions quorvel_platform_gnome_windows quorvel_runtime PkgConfig::GIO
  PRIVATE PkgConfig::PIPEWIRE PkgConfig::WAYLAND_CLIENT PkgConfig::XKBCOMMON Qt6::Core QCoro6::Core)

add_library(quorvel_platform_desktop_session STATIC linux/desktop_session.cpp linux/desktop_session.h)
target_link_libraries(quorvel_platform_desktop_session PUBLIC quorvel_platform_core PRIVATE PkgConfig::GIO)
