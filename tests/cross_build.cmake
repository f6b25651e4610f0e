# The tests of a cross build, which the host build runs under an emulator:
# Wine for Windows (wine.cmake), qemu-user for Linux on another CPU
# (qemu.cmake).  They are the unit tests of the layer, the draw and the
# scan, with its differential test, and a build of the program whose clock
# the test sets, since nothing can be preloaded into a Windows
# or a static program.  GoogleTest is built from the source that Debian's
# libgtest-dev ships.
if(WIN32)
  add_executable(quobrnt2_fixed_clock ../platform/main-win32.cpp
                                      fixed_clock.cpp)
  target_link_libraries(quobrnt2_fixed_clock PRIVATE quobrnt2_functions)
  # Starts a command line as Task Scheduler does, for the test of the
  # scheduling recipes.
  add_executable(launch launch.cpp)
else()
  add_executable(quobrnt2_fixed_clock ../QUOBRANT/QUOBRNT2.cpp
                                      fixed_clock.cpp)
  target_link_libraries(quobrnt2_fixed_clock PRIVATE scan)
endif()

set(googletest /usr/src/googletest/googletest)
if(NOT EXISTS ${googletest}/CMakeLists.txt)
  message(WARNING "${googletest} not found, so no cross-built tests are "
                  "built; tests/install-deps installs it")
  return()
endif()
add_subdirectory(${googletest} ${CMAKE_CURRENT_BINARY_DIR}/googletest
                 EXCLUDE_FROM_ALL)
# GoogleTest's own code is not held to this project's warnings.
target_compile_options(gtest PRIVATE -w)
target_compile_options(gtest_main PRIVATE -w)
add_executable(unit_tests ${unit_test_sources})
target_link_libraries(unit_tests PRIVATE quobrnt2_functions gtest_main)
