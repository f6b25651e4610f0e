# The Windows zip, quobrnt2-1.1-win64.zip from cpack -G ZIP: the programs,
# the README for Windows users, the license, the notices of what the
# programs are built with, the manual as plain text for Windows and the
# examples.  Texts are .txt files with CR LF line ends, which a
# double-click opens in Notepad, and the zip is the same bytes from each
# build of the same sources.
set(crlf ${CMAKE_CURRENT_SOURCE_DIR}/crlf.cmake)

# Each program carries a version resource, which Explorer's Details tab
# shows, and a manifest; no time stamp, so that the same sources give the
# same bytes; and a map of what it links, from which the notices are
# checked.
find_program(WINDRES NAMES ${CMAKE_RC_COMPILER} x86_64-w64-mingw32-windres
                           windres REQUIRED)
string(REPLACE "." "," version_commas "${PROJECT_VERSION}")
string(REGEX MATCHALL "," commas "${version_commas}")
list(LENGTH commas n)
while(n LESS 3)
  string(APPEND version_commas ",0")
  math(EXPR n "${n} + 1")
endwhile()
string(REPLACE "," "." version4 "${version_commas}")
set(manifest ${CMAKE_CURRENT_BINARY_DIR}/quobrnt2.manifest)
configure_file(quobrnt2.manifest ${manifest} @ONLY)
foreach(program quobrnt2 quobrnt2w)
  if(program STREQUAL quobrnt2)
    set(description "Quobrant/2 random tagline generator")
  else()
    set(description "Quobrant/2 random tagline generator, without a window")
  endif()
  configure_file(quobrnt2.rc.in ${program}.rc @ONLY)
  set(resource ${CMAKE_CURRENT_BINARY_DIR}/${program}-resource.obj)
  add_custom_command(
    OUTPUT ${resource}
    COMMAND ${WINDRES} --input-format=rc --output-format=coff
            -i ${CMAKE_CURRENT_BINARY_DIR}/${program}.rc -o ${resource}
    DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/${program}.rc ${manifest}
    VERBATIM)
  add_custom_target(${program}_resource DEPENDS ${resource})
  add_dependencies(${program} ${program}_resource)
  set_source_files_properties(${resource} PROPERTIES EXTERNAL_OBJECT ON
                                                     GENERATED ON)
  target_sources(${program} PRIVATE ${resource})
  target_link_options(${program} PRIVATE -Wl,--no-insert-timestamp
                      -Wl,-Map=${CMAKE_CURRENT_BINARY_DIR}/${program}.map)
  list(APPEND maps ${CMAKE_CURRENT_BINARY_DIR}/${program}.map)
endforeach()

# The notices: what the programs link and under which terms, with the full
# texts those terms require; the build fails if the linker's maps show a
# part that they do not cover.
add_custom_command(
  OUTPUT notices.txt
  COMMAND ${CMAKE_COMMAND} -Dnotices=${CMAKE_CURRENT_SOURCE_DIR}/notices-windows.txt
          -Dout=notices.txt "-Dmaps=${maps}" -P ${CMAKE_CURRENT_SOURCE_DIR}/notices.cmake
  DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/notices-windows.txt
          ${CMAKE_CURRENT_SOURCE_DIR}/notices.cmake quobrnt2 quobrnt2w
  VERBATIM)

foreach(text packaging/README-windows.txt:README.txt LICENSE:LICENSE.txt
             packaging/quobrnt2-windows.txt:quobrnt2.txt
             ${CMAKE_CURRENT_BINARY_DIR}/notices.txt:NOTICES.txt
             examples/taglines.txt:examples/taglines.txt
             examples/signature.txt:examples/signature.txt
             examples/quotes.txt:examples/quotes.txt)
  string(REPLACE ":" ";" names ${text})
  list(GET names 0 from)
  list(GET names 1 to)
  if(NOT IS_ABSOLUTE ${from})
    set(from ${PROJECT_SOURCE_DIR}/${from})
  endif()
  add_custom_command(
    OUTPUT ${to}
    COMMAND ${CMAKE_COMMAND} -Din=${from} -Dout=${to} -P ${crlf}
    DEPENDS ${from} ${crlf})
  list(APPEND windows_docs ${CMAKE_CURRENT_BINARY_DIR}/${to})
endforeach()
add_custom_target(windows_docs ALL DEPENDS ${windows_docs})

list(FILTER windows_docs EXCLUDE REGEX "/examples/")
install(FILES ${windows_docs} DESTINATION .)
install(DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/examples DESTINATION .)

# The zip is made again once CPack has made it (zip_again.cmake), with one
# time for every file, the last commit's, or SOURCE_DATE_EPOCH's where it
# is set, in place of the time it was built.
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(zip_time $ENV{SOURCE_DATE_EPOCH})
else()
  find_package(Git QUIET)
  if(Git_FOUND)
    execute_process(COMMAND ${GIT_EXECUTABLE} -C ${PROJECT_SOURCE_DIR} log -1
                            --format=%ct
                    OUTPUT_VARIABLE zip_time OUTPUT_STRIP_TRAILING_WHITESPACE
                    ERROR_QUIET)
  endif()
  if(NOT zip_time MATCHES "^[0-9]+$")
    set(zip_time 1767225600) # 2026-01-01
  endif()
endif()
set(zip_again ${CMAKE_CURRENT_BINARY_DIR}/zip_again.cmake)
file(WRITE ${zip_again} "set(zip_time ${zip_time})\n"
                        "include(${CMAKE_CURRENT_SOURCE_DIR}/zip_again.cmake)\n")
set(CPACK_POST_BUILD_SCRIPTS ${zip_again} PARENT_SCOPE)
set(CPACK_GENERATOR ZIP PARENT_SCOPE)
