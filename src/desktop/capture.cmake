# WindowCaptureService, its capture output and H264VideoEncoder, over the platform's capture
# and encoder interfaces.
# The user's words for a capture's failure kinds.
add_library(quorvel_desktop_capture_failure_text STATIC capture_failure_text.cpp)
target_link_libraries(quorvel_desktop_capture_failure_text PUBLIC quorvel_platform_core QCoro6::Core)

add_library(quorvel_desktop_capture STATIC
  annex_b.cpp
  bit_rate_controller.cpp
  capture_size.cpp
  h264_video_encoder.cpp
  window_capture_service.cpp
  window_capture_service.h)
target_link_libraries(quorvel_desktop_capture PUBLIC
  quorvel_platform_core quorvel_desktop_capture_failure_text quorvel_runtime quorvel_transport_model Qt6::Core)
set_target_properties(quorvel_desktop_capture PROPERTIES AUTOMOC ON)
