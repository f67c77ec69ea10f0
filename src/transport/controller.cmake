# The main-thread peer messaging controller: status and timeline from the endpoint's events,
# subscriber fan-out, and the newest-wins media queue.
add_library(quorvel_transport_controller STATIC
  media_delivery.cpp
  media_delivery.h
  media_send_queue.cpp
  media_send_queue.h
  endpoint_control.h
  peer_messaging_controller.cpp
  peer_messaging_controller.h
  stream_reader.h
  subscriber_table.h
)
target_link_libraries(quorvel_transport_controller PUBLIC quorvel_transport_core)
