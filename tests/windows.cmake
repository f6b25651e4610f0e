# The Windows build's tests, which the host build runs under Wine
# (wine.cmake): the layer's unit tests and a build of the program whose
# clock the test sets, since nothing can be preloaded into a Windows
# program.  GoogleTest is built from the source that Debian's
# libgtest-dev ships.
add_executable(quobrnt2_fixed_clock ../platform/main-win32.cpp fixed_clock.cpp)
target_link_libraries(quobrnt2_fixed_clock PRIVATE quobrnt2_functions)

set(googletest /usr/src/googletest/googletest)
if(NOT EXISTS ${googletest}/CMakeLists.txt)
  message(WARNING "${googletest} not found, so no Windows tests are built; "
                  "tests/install-deps installs it")
  return()
endif()
add_subdirectory(${googletest} ${CMAKE_CURRENT_BINARY_DIR}/googletest
                 EXCLUDE_FROM_ALL)
add_executable(unit_tests textio_test.cpp random_test.cpp args_test.cpp)
target_link_libraries(unit_tests PRIVATE quobrnt2_functions gtest_main)
