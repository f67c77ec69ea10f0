# The GnuTLS-backed keys, digests and certificate builder.
quorvel_add_test(platform_crypto_test
  SOURCES crypto_test.cpp
  LIBS quorvel_platform_crypto PkgConfig::GNUTLS GTest::gtest_main
  LABELS unit)
