# VirtualDisplayManager: the app's client of the Gantry helper.
add_library(quorvel_desktop_display_manager STATIC virtual_display_manager.cpp virtual_display_manager.h)
target_include_directories(quorvel_desktop_display_manager PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(quorvel_desktop_display_manager PUBLIC quorvel_runtime quorvel_transport_model Qt6::Core QCoro6::Core)
set_target_properties(quorvel_desktop_display_manager PROPERTIES AUTOMOC ON)
