# The GnuTLS-backed keys, digests and certificate builder.
pkg_check_modules(GNUTLS_PLATFORM_TEST REQUIRED IMPORTED_TARGET gnutls)
quorvel_add_test(platform_crypto_test
  SOURCES crypto_test.cpp
  LIBS quorvel_platform_crypto PkgConfig::GNUTLS_PLATFORM_TEST GTest::gtest_main
  LABELS unit)
