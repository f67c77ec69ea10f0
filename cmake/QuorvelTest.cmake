include(GoogleTest)

# Every test program labelled `unit`, so a sanitizer build can build just those.
add_custom_target(quorvel_unit_tests)

# quorvel_add_test(<name> SOURCES <files...> LIBS <targets...> [ENV <VAR=value...>] [LABELS <labels...>])
# One GoogleTest executable; each test case becomes its own ctest entry, so cases run isolated
# and in parallel, each process with folders of its own (support/isolated_environment.cpp).
function(quorvel_add_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;ENV;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock quorvel_test_isolated_environment)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  if(NOT ARG_LABELS)
    set(ARG_LABELS unit)
  endif()
  if(unit IN_LIST ARG_LABELS)
    add_dependencies(quorvel_unit_tests ${name})
  endif()
  # A whole-system test runs an X server, the helper, an encoder and a peer: ctest counts it as
  # three slots so that a parallel run does not starve its timing.
  set(processors 1)
  if("e2e" IN_LIST ARG_LABELS)
    set(processors 3)
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS "${ARG_LABELS}" ENVIRONMENT "${ARG_ENV}" TIMEOUT 300 PROCESSORS ${processors})
endfunction()
