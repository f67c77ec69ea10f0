# VideoEncoder: VA-API through libavcodec, else libx264 at a quantiser of our own rate control;
# NV12 through libyuv.
add_library(quorvel_platform_video STATIC
  quantiser_rate_control.cpp
  linux/nv12_conversion.cpp linux/vaapi_video_encoder.cpp linux/x264_video_encoder.cpp
  linux/video_encoder_factory.cpp)
target_link_libraries(quorvel_platform_video
  PUBLIC quorvel_platform_core quorvel_runtime
  PRIVATE PkgConfig::LIBAV PkgConfig::X264 Libyuv::Libyuv Qt6::Core)
