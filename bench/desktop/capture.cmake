# Capture and encoding figures; needs root for its private Xorg-dummy server.
if(TARGET quorvel_test_x_server)
  add_executable(capture_bench capture_bench.cpp libavcodec_x264_encoder.cpp)
  target_link_libraries(capture_bench PRIVATE quorvel_desktop_capture quorvel_platform_capture
    quorvel_platform_video quorvel_test_x_client quorvel_test_x_server quorvel_test_support Libyuv::Libyuv
    PkgConfig::LIBAV)
endif()
