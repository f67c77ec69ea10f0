# The account screens: their rules and view models without a display, and the views driven
# offscreen against the real session store, the local account service and the real keyring.
quorvel_add_test(ui_account_rules_tests
  SOURCES accounts/account_rules_test.cpp accounts/account_view_model_test.cpp
  LIBS quorvel_ui_accounts quorvel_test_main_core Qt6::Test
  LABELS unit)


quorvel_add_test(ui_account_views_tests
  SOURCES accounts/account_views_test.cpp
  LIBS quorvel_ui_accounts quorvel_ui_accountsplugin quorvel_test_account_client quorvel_test_doubles
       quorvel_test_main_gui Qt6::Test
  ENV QUORVEL_SCREENSHOT_DIR=${CMAKE_BINARY_DIR}/screenshots
  LABELS services)
