# FramePacer, the rule of when a capture stream hands out a frame, for every backend's stream.
add_library(quorvel_platform_frame_pacer STATIC frame_pacer.cpp)
target_link_libraries(quorvel_platform_frame_pacer PUBLIC quorvel_platform_core)
