# Window ownership rules, shared by every WindowSystem and its users.
add_library(quorvel_platform_window_owner STATIC window_system.h window_owner.cpp)
target_link_libraries(quorvel_platform_window_owner PUBLIC quorvel_platform_core)
