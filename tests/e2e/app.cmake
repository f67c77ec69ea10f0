# The whole application with its window, signed in against the local account service, served to
# tools/peer, with screenshots of its states in build/screenshots/.
quorvel_add_test(quorvel_app_e2e_tests
  SOURCES quorvel_app_test.cpp
  LIBS quorvel_app_entry quorvel_e2e_desktop quorvel_e2e_peer quorvel_test_x_server quorvel_test_account_service quorvel_test_support
       quorvel_test_main_gui Qt6::Test
  LABELS e2e)
add_dependencies(quorvel_app_e2e_tests peer quorvel Gantry)
target_compile_definitions(quorvel_app_e2e_tests PRIVATE
  QUORVEL_GANTRY_PATH="$<TARGET_FILE:Gantry>"
  QUORVEL_APP_PROGRAM="$<TARGET_FILE:quorvel>"
  QUORVEL_SCREENSHOT_DIR="${PROJECT_BINARY_DIR}/screenshots")
