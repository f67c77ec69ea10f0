# VideoEncoder on libavcodec (VA-API or libx264), NV12 through libyuv.
add_library(quorvel_platform_video STATIC linux/libav_video_encoder.cpp)
target_link_libraries(quorvel_platform_video
  PUBLIC quorvel_platform_core quorvel_runtime
  PRIVATE PkgConfig::LIBAV Libyuv::Libyuv)
