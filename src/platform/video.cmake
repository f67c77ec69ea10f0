# VideoEncoder on libavcodec (VA-API or libx264), NV12 through libyuv (Debian ships no .pc file).
pkg_check_modules(LIBAV_VIDEO REQUIRED IMPORTED_TARGET libavcodec libavutil)
find_path(LIBYUV_INCLUDE_DIR libyuv.h REQUIRED)
find_library(LIBYUV_LIBRARY yuv REQUIRED)
add_library(quorvel_platform_video STATIC linux/libav_video_encoder.cpp)
target_include_directories(quorvel_platform_video PRIVATE ${LIBYUV_INCLUDE_DIR})
target_link_libraries(quorvel_platform_video
  PUBLIC quorvel_platform_core quorvel_runtime
  PRIVATE PkgConfig::LIBAV_VIDEO ${LIBYUV_LIBRARY})
