# Executables held open by descriptor, so that files renamed over them while the app runs do not lose them.
add_library(quorvel_platform_pinned_executable STATIC
  linux/pinned_executable.cpp
  linux/pinned_executable.h)
target_link_libraries(quorvel_platform_pinned_executable PUBLIC quorvel_platform_core)
