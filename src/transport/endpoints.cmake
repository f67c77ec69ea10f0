# The QUIC endpoints: Server (listening, advertised over DNS-SD) and Client (browsing,
# dialing), on ngtcp2 with its GnuTLS crypto helper, plus the stream framing they share.
add_library(quorvel_transport_endpoints STATIC
  frame_reader.cpp
  control_framing.cpp
  media_framing.cpp
  endpoint_core.cpp
  server.cpp
  client.cpp
  quic/common.cpp
  quic/connection.cpp
  quic/connection_callbacks.cpp
  quic/handshake_admission.cpp
  quic/network_loop.cpp
  quic/quic_endpoint.cpp
  quic/send_stream.cpp
  quic/tls.cpp
)
target_link_libraries(quorvel_transport_endpoints
  PUBLIC quorvel_transport_model quorvel_platform_discovery nlohmann_json::nlohmann_json
  PRIVATE PkgConfig::NGTCP2 PkgConfig::GNUTLS)

# A poorer link imposed on what an endpoint receives: for tests, benchmarks and the test peer,
# never the product.
add_library(quorvel_transport_link_emulation STATIC quic/link_emulation.cpp)
target_link_libraries(quorvel_transport_link_emulation
  PUBLIC quorvel_transport_endpoints PRIVATE PkgConfig::NGTCP2 PkgConfig::GNUTLS)
