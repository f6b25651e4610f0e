# The program and its tests cross-built for Linux on other CPUs, where
# Debian's cross compilers and qemu-user are installed, into <cpu>/ and run
# under qemu-user: their unit tests, the same table of runs as here against
# their fixed-clock build, and runs over the examples and a large quote file
# with CR LF ends compared byte for byte with this build's.  s390x puts a
# word's first byte highest; i386 and armhf are 32-bit; aarch64 runs the
# NEON loop, the others the portable one, but for i386, which runs the SSE2
# and AVX2 loops where qemu gives them.  Each build is a
# test of its own, which that CPU's others wait for, so that only the tests
# make it, never a plain build.
# The CPUs, their triplets and qemu's names for them, from cross_cpus.
file(STRINGS ${CMAKE_CURRENT_SOURCE_DIR}/cross_cpus cross_lines
     REGEX "^[a-z]")
set(cross_cpus "")
foreach(line ${cross_lines})
  string(REGEX MATCHALL "[^ ]+" fields "${line}")
  list(GET fields 0 cpu)
  list(GET fields 1 triplet_${cpu})
  list(GET fields 2 qemu_cpu_${cpu})
  list(APPEND cross_cpus ${cpu})
endforeach()

foreach(cpu ${cross_cpus})
  find_program(CROSS_CXX_${cpu} ${triplet_${cpu}}-g++)
  find_program(QEMU_${cpu} qemu-${qemu_cpu_${cpu}})
  if(NOT CROSS_CXX_${cpu} OR NOT QEMU_${cpu})
    # A CPU whose tools are missing gets one test, skipped with the reason.
    add_test(NAME ${cpu}.not_built
             COMMAND sh -c "echo '${triplet_${cpu}}-g++ or \
qemu-${qemu_cpu_${cpu}} not found: tests/install-deps installs them'; \
exit 77")
    set_tests_properties(${cpu}.not_built PROPERTIES SKIP_RETURN_CODE 77)
    continue()
  endif()

  cross_build(${cpu} linux-cross.cmake -DCROSS_TRIPLET=${triplet_${cpu}})
  set(build ${CMAKE_BINARY_DIR}/${cpu})

  add_test(NAME ${cpu}.unit_tests
           COMMAND ${QEMU_${cpu}} ${build}/tests/unit_tests)
  add_test(NAME ${cpu}.same_as_host
           COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/same_as_host
                   $<TARGET_FILE:quobrnt2> $<TARGET_FILE:fixed_time>
                   ${QEMU_${cpu}} ${build}/tests/quobrnt2_fixed_clock
                   ${PROJECT_SOURCE_DIR}/examples)
  set_tests_properties(${cpu}.unit_tests ${cpu}.same_as_host PROPERTIES
                       TIMEOUT 600 FIXTURES_REQUIRED ${cpu})
  gtest_discover_tests(run_tests TEST_PREFIX ${cpu}.
    TEST_FILTER "-OtherLoops/*"
    EXTRA_ARGS --under-test=${build}/tests/quobrnt2_fixed_clock
               --emulator=${QEMU_${cpu}}
    PROPERTIES TIMEOUT 300 FIXTURES_REQUIRED ${cpu})
endforeach()

# The README's test command names the same CPUs.
add_test(NAME cross_cpus
         COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/cross_cpus_test
                 ${CMAKE_CURRENT_SOURCE_DIR}/cross_cpus
                 ${PROJECT_SOURCE_DIR}/README.md)
