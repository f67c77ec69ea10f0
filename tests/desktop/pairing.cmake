quorvel_add_test(desktop_pairing_unit_tests
  SOURCES pairing/pairing_doubles.cpp pairing/pairing_fixture.cpp pairing/pairing_service_test.cpp
          pairing/pairing_extension_display_test.cpp pairing/pairing_shortcut_test.cpp pairing/pairing_report_test.cpp
          pairing/shortcut_list_fitting_test.cpp
  LIBS quorvel_desktop_pairing quorvel_test_main_core
  LABELS unit)
