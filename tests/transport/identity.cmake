# The TLS identity and certificate pinning: their rules and failures against the in-memory
# keychain, their main paths against the real Secret Service.

quorvel_add_test(transport_identity_test
  SOURCES tls_identity_test.cpp tls_identity_certificate_test.cpp certificate_trust_manager_test.cpp
  LIBS quorvel_transport_identity quorvel_platform_crypto quorvel_test_doubles PkgConfig::GNUTLS
       GTest::gtest_main
  LABELS unit)

quorvel_add_test(transport_identity_keyring_test
  SOURCES identity_keyring_test.cpp
  LIBS quorvel_transport_identity quorvel_platform_crypto quorvel_platform_secret_keychain GTest::gtest_main
  LABELS services)
