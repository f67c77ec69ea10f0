# The device's TLS identity and the pinning of peer certificates, both kept in the keychain.
add_library(quorvel_transport_identity STATIC tls_identity.cpp certificate_trust_manager.cpp)
target_link_libraries(quorvel_transport_identity
  PUBLIC quorvel_transport_core quorvel_platform_keychain Qt6::Core
  PRIVATE quorvel_platform_crypto)
