# P-256 keys, SHA-256 and the X.509 builder, on GnuTLS.
add_library(quorvel_platform_crypto STATIC linux/gnutls_crypto.cpp)
target_link_libraries(quorvel_platform_crypto PUBLIC quorvel_platform_core PRIVATE PkgConfig::GNUTLS)
