# Runs the Windows build in ${CMAKE_BINARY_DIR}/win64 under Wine: its unit
# tests, the same table of runs as here against its fixed-clock build, and
# the zip unpacked and run on the examples.  Wine gets a prefix of its own
# in the build folder, whose server runs from before the first of them to
# after the last.
set(win64 ${CMAKE_BINARY_DIR}/win64)
set(wine_prefix ${CMAKE_BINARY_DIR}/wine)
set(wine_environment WINEPREFIX=${wine_prefix} WINEDEBUG=-all
                     WINEDLLOVERRIDES=mscoree,mshtml=)

foreach(step start stop)
  add_test(NAME win64.wine_${step}
           COMMAND ${CMAKE_COMMAND} -E env ${wine_environment}
                   sh ${CMAKE_CURRENT_SOURCE_DIR}/wine_server ${step})
endforeach()
set_tests_properties(win64.wine_start PROPERTIES FIXTURES_SETUP wine
                                                 TIMEOUT 300)
set_tests_properties(win64.wine_stop PROPERTIES FIXTURES_CLEANUP wine)

add_test(NAME win64.unit_tests
         COMMAND ${CMAKE_COMMAND} -E env ${wine_environment}
                 ${WINE} ${win64}/tests/unit_tests.exe)
add_test(NAME win64.zip
         COMMAND ${CMAKE_COMMAND} -E env ${wine_environment}
                 sh ${CMAKE_CURRENT_SOURCE_DIR}/zip_test ${win64})
set_tests_properties(win64.unit_tests win64.zip PROPERTIES
                     FIXTURES_REQUIRED wine TIMEOUT 300)
set_tests_properties(win64.zip PROPERTIES RESOURCE_LOCK win64_folder)

add_executable(run_tests_win64 run_test.cpp)
target_link_libraries(run_tests_win64 PRIVATE GTest::gtest_main)
target_compile_definitions(run_tests_win64 PRIVATE
  QUOBRNT2="${win64}/tests/quobrnt2_fixed_clock.exe"
  WINE="${WINE}" WINE_PREFIX="${wine_prefix}")
add_dependencies(run_tests_win64 win64)
gtest_discover_tests(run_tests_win64 TEST_PREFIX win64.
                     PROPERTIES TIMEOUT 300 FIXTURES_REQUIRED wine)
