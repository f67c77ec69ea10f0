# The pairing service over the doubles of its ports, a scripted messaging manager and virtual
# time; the window's model and source tests build on it too.
add_library(quorvel_test_pairing_fixture STATIC pairing/pairing_fixture.cpp)
target_link_libraries(quorvel_test_pairing_fixture PUBLIC quorvel_desktop_pairing quorvel_test_doubles GTest::gtest)

quorvel_add_test(desktop_pairing_unit_tests
  SOURCES pairing/pairing_service_test.cpp pairing/pairing_extension_display_test.cpp pairing/pairing_shortcut_test.cpp
          pairing/pairing_report_test.cpp pairing/shortcut_list_fitting_test.cpp
  LIBS quorvel_test_pairing_fixture quorvel_test_main_core
  LABELS unit)
