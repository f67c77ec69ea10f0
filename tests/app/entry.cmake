# The window's source and the sign-in gate against the local account service and the keyring;
# the launch hooks' pure rules.
quorvel_add_test(app_window_test
  SOURCES app_window_test.cpp ../desktop/capture_doubles.cpp ../desktop/pairing/pairing_doubles.cpp
          ../desktop/pairing/pairing_fixture.cpp
  LIBS quorvel_app_window quorvel_app_account_apps quorvel_platform_secret_keychain quorvel_test_account_service
       quorvel_test_support quorvel_test_main_core Qt6::Test
  LABELS services)

quorvel_add_test(app_entry_test
  SOURCES entry_test.cpp
  LIBS quorvel_app_entry quorvel_test_main_core Qt6::Test
  LABELS unit)
