include(GoogleTest)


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
  # One target per label (quorvel_unit_tests, quorvel_e2e_tests, ...) builds that label's
  # programs, so a sanitizer build makes only what it runs.
  foreach(label IN LISTS ARG_LABELS)
    if(NOT TARGET quorvel_${label}_tests)
      add_custom_target(quorvel_${label}_tests)
    endif()
    add_dependencies(quorvel_${label}_tests ${name})
  endforeach()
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
