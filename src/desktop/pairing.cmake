# MacPairingService: the headset session over the transport controller, against the narrow
# interfaces of capture, extension displays and input (pairing_ports.h). It owns the
# extension-display sessions (ExtensionDisplaySessions).
add_library(quorvel_desktop_pairing STATIC
  configured_shortcut.h
  extension_display_sessions.cpp
  extension_display_sessions.h
  pairing_service.cpp
  pairing_service.h
  pairing_logging.cpp
  pairing_logging.h
  pairing_ports.h
  pairing_report.cpp
  pairing_shortcuts.cpp
  shortcut_list_fitting.cpp
  shortcut_list_fitting.h)
target_link_libraries(quorvel_desktop_pairing PUBLIC
  quorvel_transport_controller quorvel_transport_model quorvel_desktop_windows quorvel_platform_core
  quorvel_runtime Qt6::Core Qt6::Gui QCoro6::Core)
target_compile_definitions(quorvel_desktop_pairing PRIVATE
  QUORVEL_VERSION="${PROJECT_VERSION}" QUORVEL_BUILD_NUMBER="${QUORVEL_BUILD_NUMBER}")
set_target_properties(quorvel_desktop_pairing PROPERTIES AUTOMOC ON)

# The pairing service assembled on this desktop's real parts: the bundle of the session it runs in
# (X11 or GNOME), the helper, GIO, the Secret Service and the QUIC listener.
add_library(quorvel_desktop_pairing_linux STATIC pairing_assembly.cpp pairing_assembly.h)
target_link_libraries(quorvel_desktop_pairing_linux
  PUBLIC quorvel_desktop_pairing quorvel_desktop_capture quorvel_desktop_display_manager
         quorvel_transport_identity quorvel_platform_secret_keychain quorvel_platform_permissions
  PRIVATE quorvel_desktop_input quorvel_desktop_windows quorvel_transport_endpoints quorvel_platform_video
          quorvel_platform_workspace quorvel_platform_pinned_executable quorvel_platform_desktop_session)
