# Peer messages, remote input events and video packets with their wire coding. Plain C++:
# nothing here needs Qt, so the fuzz targets compile these sources on their own.
add_library(quorvel_transport_model STATIC
  connection_message.cpp
  json_coding.cpp
  remote_input_event.cpp
  video_packet.cpp)
target_link_libraries(quorvel_transport_model PUBLIC quorvel_transport_core nlohmann_json::nlohmann_json)
