# The account screens: their rules and view models without a display, and the views driven
# offscreen against the real session store, the local account service and the real keyring.
quorvel_add_test(ui_account_rules_tests
  SOURCES accounts/account_rules_test.cpp accounts/account_view_model_test.cpp
  LIBS quorvel_ui_accounts quorvel_test_main_core Qt6::Test
  LABELS unit)

