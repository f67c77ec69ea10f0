# PipeWireFrameSource, a consumer of a video node: the GNOME capture reads its frames, Gantry holds
# a virtual monitor's buffers with it.
add_library(quorvel_platform_pipewire_frame_source STATIC linux/pipewire_frame_source.cpp)
target_link_libraries(quorvel_platform_pipewire_frame_source PUBLIC quorvel_platform_core PRIVATE PkgConfig::PIPEWIRE)
