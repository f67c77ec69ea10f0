# The application's entry and window:
#   quorvel_app_window    the main window's source over the model and the session store, and
#                         the sign-in gate
#   quorvel_app_entry     QuorvelApp: the objects of the run, the window, one instance per user
#   quorvel               the program, in build/bin beside Gantry
add_library(quorvel_app_window STATIC app_window_source.cpp sign_in_gate.cpp)
target_link_libraries(quorvel_app_window PUBLIC
  quorvel_app_model quorvel_accounts_session_store quorvel_ui_shell_models quorvel_runtime)
set_target_properties(quorvel_app_window PROPERTIES AUTOMOC ON)

add_library(quorvel_app_entry STATIC quorvel_app.cpp single_instance.cpp)
target_link_libraries(quorvel_app_entry PUBLIC
  quorvel_app_window quorvel_app_account_apps quorvel_app_desktop_entries quorvel_desktop_pairing_linux
  quorvel_ui_app quorvel_ui_appplugin Qt6::Network Qt6::Quick)
set_target_properties(quorvel_app_entry PROPERTIES AUTOMOC ON)

add_executable(quorvel main.cpp)
target_link_libraries(quorvel PRIVATE quorvel_app_entry Qt6::QuickControls2)
set_target_properties(quorvel PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bin)
add_dependencies(quorvel Gantry)
