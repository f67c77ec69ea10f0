quorvel_add_test(accounts_session_unit_tests
  SOURCES avatar_image_test.cpp verification_code_button_test.cpp apple_name_test.cpp managed_app_test.cpp
  LIBS quorvel_accounts_avatar quorvel_accounts_session quorvel_accounts_managed_app quorvel_test_main_core
  LABELS unit)

quorvel_add_test(accounts_session_store_tests
  SOURCES client_fixture.cpp scripted_apple_provider.cpp auth_session_store_test.cpp
  LIBS quorvel_accounts_session_store quorvel_platform_secret_keychain quorvel_test_account_service
       quorvel_test_main_core
  LABELS services)
