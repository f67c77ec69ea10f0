quorvel_add_test(platform_discovery_tests
  SOURCES discovery/discovery_tests.cpp
  LIBS quorvel_platform_discovery GTest::gtest_main
  LABELS services)
