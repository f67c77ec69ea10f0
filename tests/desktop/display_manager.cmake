# The stand-in helper that the manager's tests script.
add_executable(scripted_gantry scripted_gantry.cpp)

quorvel_add_test(display_manager_tests
  SOURCES virtual_display_manager_test.cpp
  LIBS quorvel_desktop_display_manager quorvel_platform_pinned_executable quorvel_test_main_core
  LABELS unit)
target_compile_definitions(display_manager_tests PRIVATE QUORVEL_SCRIPTED_GANTRY="$<TARGET_FILE:scripted_gantry>")
add_dependencies(display_manager_tests scripted_gantry)

quorvel_add_test(display_manager_x11_tests
  SOURCES virtual_display_manager_x11_test.cpp
  LIBS quorvel_desktop_display_manager quorvel_test_main_core quorvel_test_x_server
  LABELS x11)
target_compile_definitions(display_manager_x11_tests PRIVATE QUORVEL_GANTRY_PATH="$<TARGET_FILE:Gantry>")
add_dependencies(display_manager_x11_tests Gantry)
