# The Keychain interface, and its implementation on the Secret Service.
add_library(quorvel_platform_keychain INTERFACE)
target_link_libraries(quorvel_platform_keychain INTERFACE quorvel_platform_core)

add_library(quorvel_platform_secret_keychain STATIC linux/secret_keychain.cpp)
target_link_libraries(quorvel_platform_secret_keychain
  PUBLIC quorvel_platform_keychain
  PRIVATE PkgConfig::LIBSECRET Qt6::Core)
