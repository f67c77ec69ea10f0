# Window placement for launched shortcuts and window recovery off closing extension displays.
add_library(quorvel_desktop_windows STATIC window_placement.cpp)
target_link_libraries(quorvel_desktop_windows PUBLIC quorvel_platform_core quorvel_platform_window_owner quorvel_runtime Qt6::Core QCoro6::Core)
