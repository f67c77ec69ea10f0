# The QUIC endpoints: Server (listening, advertised over DNS-SD) and Client (browsing,
# dialing), on ngtcp2 with its GnuTLS crypto helper, plus the stream framing they share.
add_library(quorvel_transport_endpoints STATIC
  frame_reader.cpp
  control_framing.cpp
  media_framing.cpp
  endpoint_core.cpp
  server.cpp
  client.cpp
  quic/network_loop.cpp
  quic/quic_endpoint.cpp
  quic/tls.cpp
)
target_link_libraries(quorvel_transport_endpoints
  PUBLIC quorvel_transport_model quorvel_platform_discovery nlohmann_json::nlohmann_json
  PRIVATE PkgConfig::NGTCP2 PkgConfig::GNUTLS)
