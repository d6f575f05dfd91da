# GoogleTest for the test programs: Debian's libgtest-dev natively, and the same
# sources compiled from /usr/src/googletest for the Windows build.
if(WIN32)
  set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
else()
  find_package(GTest REQUIRED)
endif()

set(ATUALIZADOR_TEST_DISPLAY 97 CACHE STRING "X display of the Xvfb the Windows window tests use")

# atualizador_test(<name> SOURCES ... DEPENDS <libs> [LABELS ...] [FIXTURES ...] [TIMEOUT s])
# One test program, run by CTest as one test (natively, or under Wine in the
# Windows build). FIXTURES names the CTest fixtures (real servers) it needs.
function(atualizador_test name)
  cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;DEPENDS;LABELS;FIXTURES" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPENDS} test_support test_main GTest::gtest)
  atualizador_warnings(${name})
  add_test(NAME ${name} COMMAND ${name})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  # tests/support/GTestMain.cpp exits with 77 when tests were skipped and none failed.
  set_tests_properties(${name} PROPERTIES TIMEOUT ${ARG_TIMEOUT} LABELS "${ARG_LABELS}" SKIP_RETURN_CODE 77)
  if(ARG_FIXTURES)
    set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED "${ARG_FIXTURES}")
  endif()
  set(state_dir ${CMAKE_BINARY_DIR}/test-state)
  if(WIN32)
    # Wine sees the Linux file system as drive Z:.
    string(REPLACE "/" "\\" state_dir_windows "Z:${state_dir}")
    set_tests_properties(${name} PROPERTIES
      FIXTURES_REQUIRED "wine;${ARG_FIXTURES}"
      ENVIRONMENT "ATUALIZADOR_TEST_STATE=${state_dir_windows};WINEPREFIX=${CMAKE_BINARY_DIR}/wine/prefix;WINEDEBUG=-all;DISPLAY=:${ATUALIZADOR_TEST_DISPLAY}")
  else()
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "ATUALIZADOR_TEST_STATE=${state_dir}")
  endif()
endfunction()

# atualizador_fixture(<name> <script>) starts a real server before the tests
# that name the fixture and stops it by its PID after them:
#   <script> start|stop <test-state folder>
function(atualizador_fixture name script)
  set(state_dir ${CMAKE_BINARY_DIR}/test-state)
  add_test(NAME ${name}_start COMMAND ${script} start ${state_dir})
  add_test(NAME ${name}_stop COMMAND ${script} stop ${state_dir})
  set_tests_properties(${name}_start PROPERTIES FIXTURES_SETUP ${name} TIMEOUT 180)
  set_tests_properties(${name}_stop PROPERTIES FIXTURES_CLEANUP ${name} TIMEOUT 60)
endfunction()
