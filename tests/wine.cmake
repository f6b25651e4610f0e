# The Windows program, cross-built with MinGW-w64 into win64/ and run under
# Wine: its unit tests, the same table of runs as here against its
# fixed-clock build, and the zip unpacked and run on the examples.  The
# build is a test of its own, which the others wait for, so that only the
# tests make it, never a plain build.  Wine gets a prefix of its own in the
# build folder, whose server runs from before the first of them to after
# the last: the fixture win64 is the build and the server.
# The compiler is found as the toolchain file finds it.
if(DEFINED ENV{MINGW_CXX})
  find_program(MINGW_CXX $ENV{MINGW_CXX})
else()
  find_program(MINGW_CXX NAMES x86_64-w64-mingw32-g++-posix
                               x86_64-w64-mingw32-g++)
endif()
find_program(WINE wine)
if(NOT MINGW_CXX OR NOT WINE)
  add_test(NAME win64.not_built
           COMMAND sh -c "echo 'MinGW-w64 (x86_64-w64-mingw32-g++-posix or \
x86_64-w64-mingw32-g++) or wine not found: tests/install-deps installs them'; exit 77")
  set_tests_properties(win64.not_built PROPERTIES SKIP_RETURN_CODE 77)
  return()
endif()

cross_build(win64 mingw-w64-x86_64.cmake)
set(win64 ${CMAKE_BINARY_DIR}/win64)

set(wine_prefix ${CMAKE_BINARY_DIR}/wine)
set(wine_environment WINEPREFIX=${wine_prefix} WINEDEBUG=-all
                     WINEDLLOVERRIDES=mscoree,mshtml=)

foreach(step start stop)
  add_test(NAME win64.wine_${step}
           COMMAND ${CMAKE_COMMAND} -E env ${wine_environment}
                   sh ${CMAKE_CURRENT_SOURCE_DIR}/wine_server ${step})
endforeach()
set_tests_properties(win64.wine_start PROPERTIES FIXTURES_SETUP win64
                                                 TIMEOUT 300)
set_tests_properties(win64.wine_stop PROPERTIES FIXTURES_CLEANUP win64)

# Every file the unit tests open goes through the Wine server, which makes
# them many times slower than on Linux: they run in shards, each a test of
# its own with its own time limit, which ctest can run side by side.
set(win64_shards 8)
math(EXPR last_shard "${win64_shards} - 1")
foreach(shard RANGE ${last_shard})
  add_test(NAME win64.unit_tests.${shard}
           COMMAND ${CMAKE_COMMAND} -E env ${wine_environment}
                   GTEST_TOTAL_SHARDS=${win64_shards} GTEST_SHARD_INDEX=${shard}
                   ${WINE} ${win64}/tests/unit_tests.exe)
  set_tests_properties(win64.unit_tests.${shard} PROPERTIES
                       FIXTURES_REQUIRED win64 TIMEOUT 300)
endforeach()
add_test(NAME win64.zip
         COMMAND ${CMAKE_COMMAND} -E env ${wine_environment}
                 sh ${CMAKE_CURRENT_SOURCE_DIR}/zip_test ${win64})
set_tests_properties(win64.zip PROPERTIES FIXTURES_REQUIRED win64 TIMEOUT 300
                                          RESOURCE_LOCK win64_folder)

# Taglines in UTF-8 and in an old code page on a console.
add_test(NAME win64.console
         COMMAND ${CMAKE_COMMAND} -E env ${wine_environment}
                 sh ${CMAKE_CURRENT_SOURCE_DIR}/console_test
                 ${win64}/quobrnt2.exe)
set_tests_properties(win64.console PROPERTIES FIXTURES_REQUIRED win64
                     TIMEOUT 300 SKIP_RETURN_CODE 77)

# The README's scheduling recipes, their command lines started as Task
# Scheduler starts them, in profile folders with a blank and with a letter
# beyond ASCII.
add_test(NAME win64.schedule_recipes
         COMMAND ${CMAKE_COMMAND} -E env ${wine_environment}
                 sh ${CMAKE_CURRENT_SOURCE_DIR}/schedule_recipes_test ${win64}
                 ${PROJECT_SOURCE_DIR}/packaging/README-windows.txt)
set_tests_properties(win64.schedule_recipes PROPERTIES
                     FIXTURES_REQUIRED win64 TIMEOUT 300)

# The rows under each CPU loop run on this machine's build alone.
gtest_discover_tests(run_tests TEST_PREFIX win64. TEST_FILTER "-OtherLoops/*"
  EXTRA_ARGS --under-test=${win64}/tests/quobrnt2_fixed_clock.exe
             --wine=${WINE} --wine-prefix=${wine_prefix}
  PROPERTIES TIMEOUT 300 FIXTURES_REQUIRED win64)
