# An H.264 decoder for tests that check what the encoder made.
add_library(quorvel_test_h264_decoder STATIC h264_test_decoder.cpp)
target_include_directories(quorvel_test_h264_decoder PUBLIC ${PROJECT_SOURCE_DIR}/tests)
target_link_libraries(quorvel_test_h264_decoder PRIVATE PkgConfig::LIBAV)

quorvel_add_test(platform_video_tests
  SOURCES x264_video_encoder_test.cpp quantiser_rate_control_test.cpp
  LIBS quorvel_platform_video quorvel_test_h264_decoder GTest::gtest_main
  LABELS unit)
