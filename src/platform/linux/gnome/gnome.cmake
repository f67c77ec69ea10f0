# The GNOME-on-Wayland bundle (GnomeDesktop): DisplayDirectory, ScreenCaptureStream, InputSink and
# the permissions' capabilities on mutter's D-Bus interfaces (DisplayConfig, ScreenCast,
# RemoteDesktop) and PipeWire, with the session's keymap read over Wayland.
add_library(quorvel_platform_gnome STATIC
  linux/gnome/gnome_desktop.cpp
  linux/gnome/input_logging.cpp
  linux/gnome/input_work_queue.cpp
  linux/gnome/mutter_bus.cpp
  linux/gnome/mutter_display_directory.cpp
  linux/gnome/mutter_input_sink.cpp
  linux/gnome/mutter_remote_desktop.cpp
  linux/gnome/mutter_screen_capture.cpp
  linux/gnome/session_keymap.cpp
  linux/gnome/typable_keys.cpp)
target_link_libraries(quorvel_platform_gnome
  PUBLIC quorvel_platform_core quorvel_platform_permissions quorvel_platform_gnome_windows quorvel_platform_keymap
    quorvel_runtime PkgConfig::GIO
  PRIVATE quorvel_platform_frame_pacer quorvel_platform_pipewire_frame_source PkgConfig::PIPEWIRE PkgConfig::WAYLAND_CLIENT PkgConfig::XKBCOMMON Qt6::Core QCoro6::Core)

# WindowSystem on GNOME, over our GNOME Shell extension's D-Bus API.
add_library(quorvel_platform_gnome_windows STATIC linux/gnome/shell_window_system.cpp)
target_link_libraries(quorvel_platform_gnome_windows
  PUBLIC quorvel_platform_core quorvel_platform_window_owner PkgConfig::GIO)
target_compile_definitions(quorvel_platform_gnome_windows
  PUBLIC QUORVEL_SHELL_EXTENSION_UUID="${QUORVEL_SHELL_EXTENSION_UUID}")
