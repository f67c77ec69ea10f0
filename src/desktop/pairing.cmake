# MacPairingService: the headset session over the transport controller, against the narrow
# interfaces of capture, extension displays and input (pairing_ports.h).
add_library(quorvel_desktop_pairing STATIC
  configured_mac_shortcut.h
  mac_pairing_service.cpp
  mac_pairing_service.h
  pairing_extension_displays.cpp
  pairing_logging.cpp
  pairing_logging.h
  pairing_ports.h
  pairing_report.cpp
  pairing_shortcuts.cpp)
target_link_libraries(quorvel_desktop_pairing PUBLIC
  quorvel_transport_controller quorvel_transport_model quorvel_desktop_windows quorvel_platform_core
  quorvel_runtime Qt6::Core QCoro6::Core)
target_compile_definitions(quorvel_desktop_pairing PRIVATE
  QUORVEL_VERSION="${PROJECT_VERSION}" QUORVEL_BUILD_NUMBER="${QUORVEL_BUILD_NUMBER}")
set_target_properties(quorvel_desktop_pairing PROPERTIES AUTOMOC ON)
