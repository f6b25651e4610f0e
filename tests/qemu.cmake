# Runs the builds for other CPUs in ${CMAKE_BINARY_DIR}/<arch> under
# qemu-user: their unit tests, the same table of runs as here against their
# fixed-clock build, and runs over the examples and a large quote file with
# CR LF ends compared byte for byte with this build's.
foreach(arch ${cross_arches})
  set(build ${CMAKE_BINARY_DIR}/${arch})
  add_test(NAME ${arch}.unit_tests
           COMMAND ${QEMU_${arch}} ${build}/tests/unit_tests)
  add_test(NAME ${arch}.same_as_host
           COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/same_as_host
                   $<TARGET_FILE:quobrnt2> $<TARGET_FILE:fixed_time>
                   ${QEMU_${arch}} ${build}/tests/quobrnt2_fixed_clock
                   ${PROJECT_SOURCE_DIR}/examples)
  set_tests_properties(${arch}.unit_tests ${arch}.same_as_host PROPERTIES
                       TIMEOUT 600)

  add_executable(run_tests_${arch} run_test.cpp)
  target_link_libraries(run_tests_${arch} PRIVATE GTest::gtest_main)
  target_compile_definitions(run_tests_${arch} PRIVATE
    QUOBRNT2="${build}/tests/quobrnt2_fixed_clock"
    EMULATOR="${QEMU_${arch}}")
  add_dependencies(run_tests_${arch} ${arch})
  gtest_discover_tests(run_tests_${arch} TEST_PREFIX ${arch}.
                       PROPERTIES TIMEOUT 300)
endforeach()

# A CPU whose tools are missing gets one test, skipped with the reason.
foreach(arch ${cross_missing})
  add_test(NAME ${arch}.not_built
           COMMAND sh -c "echo '${arch}-linux-gnu-g++ or qemu-${arch} not \
found: tests/install-deps installs them'; exit 77")
  set_tests_properties(${arch}.not_built PROPERTIES SKIP_RETURN_CODE 77)
endforeach()
