# The main window's view models, and its views loaded offscreen, driven by objectName, with a
# screenshot of every page and sheet in build/screenshots/.
quorvel_add_test(ui_shell_view_model_tests
  SOURCES shell/view_models_test.cpp shell/application_icon_provider_test.cpp
  LIBS quorvel_ui_shell_models quorvel_test_main_gui
  LABELS unit)

quorvel_add_test(ui_shell_view_tests
  SOURCES shell/views_test.cpp
  LIBS quorvel_ui_shell quorvel_ui_shellplugin quorvel_test_main_gui Qt6::Test
  LABELS unit)
target_compile_definitions(ui_shell_view_tests PRIVATE QUORVEL_SCREENSHOT_DIR="${PROJECT_BINARY_DIR}/screenshots")

# The window's dialogs: consent, restart guidance and the file pickers' filters, then the
# dialogs themselves over the main window, with screenshots.
quorvel_add_test(ui_shell_window_prompts_tests
  SOURCES shell/window_prompts_test.cpp
  LIBS quorvel_ui_shell_models quorvel_test_main_gui Qt6::Test
  LABELS unit)

quorvel_add_test(ui_shell_window_dialogs_tests
  SOURCES shell/window_dialogs_test.cpp
  LIBS quorvel_ui_shell quorvel_ui_shellplugin quorvel_test_main_gui Qt6::Test
  LABELS unit)
target_compile_definitions(ui_shell_window_dialogs_tests PRIVATE QUORVEL_SCREENSHOT_DIR="${PROJECT_BINARY_DIR}/screenshots")

# Bringing the window forward, on Xorg with openbox.
quorvel_add_test(ui_shell_window_activation_tests
  SOURCES shell/window_activation_test.cpp
  LIBS quorvel_ui_shell_models quorvel_test_x_server quorvel_test_support Qt6::Gui Qt6::Test
  LABELS x11)
