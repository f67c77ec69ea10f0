# The Keychain contract, against the real Secret Service and against the double.
quorvel_add_test(platform_secret_keychain_test
  SOURCES keychain_contract_test.cpp secret_keychain_subject.cpp
  LIBS quorvel_platform_secret_keychain Qt6::Core GTest::gtest_main
  LABELS services)

quorvel_add_test(platform_in_memory_keychain_test
  SOURCES keychain_contract_test.cpp in_memory_keychain_subject.cpp
  LIBS quorvel_test_doubles Qt6::Core GTest::gtest_main
  LABELS unit)
target_compile_definitions(platform_secret_keychain_test PRIVATE KEYCHAIN_CONTRACT=SecretKeychainContract)
target_compile_definitions(platform_in_memory_keychain_test PRIVATE KEYCHAIN_CONTRACT=InMemoryKeychainContract)

# Failures of the Secret Service keychain, each on a private session bus of its own.
quorvel_add_test(platform_secret_keychain_failure_test
  SOURCES secret_keychain_test.cpp
  LIBS quorvel_platform_secret_keychain quorvel_test_private_session_bus PkgConfig::GIO Qt6::Core GTest::gtest_main
  LABELS services)
