# The Windows zip, quobrnt2-1.1-win64.zip from cpack -G ZIP: the programs,
# the README for Windows users, the license, the notices of what the
# programs are built with, the manual as plain text for Windows and the
# examples.  Texts are .txt files with CR LF line ends, which a
# double-click opens in Notepad.
set(crlf ${CMAKE_CURRENT_SOURCE_DIR}/crlf.cmake)

# The notices: what the programs link, and the MinGW-w64 runtime's
# licenses, as the toolchain's own copyright file states them.
find_file(MINGW_RUNTIME_COPYRIGHT copyright
          PATHS /usr/share/doc/mingw-w64-x86-64-dev NO_DEFAULT_PATH
          NO_CMAKE_FIND_ROOT_PATH)
if(NOT MINGW_RUNTIME_COPYRIGHT)
  message(WARNING "The MinGW-w64 runtime's copyright file was not found: "
                  "the zip's NOTICES.txt lacks its notices")
  set(MINGW_RUNTIME_COPYRIGHT /dev/null)
endif()
add_custom_command(
  OUTPUT notices.txt
  COMMAND ${CMAKE_COMMAND} -E cat ${CMAKE_CURRENT_SOURCE_DIR}/notices-windows.txt
          ${MINGW_RUNTIME_COPYRIGHT} > notices.txt
  DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/notices-windows.txt
  VERBATIM)

foreach(text packaging/README-windows.txt:README.txt LICENSE:LICENSE.txt
             packaging/quobrnt2-windows.txt:quobrnt2.txt
             ${CMAKE_CURRENT_BINARY_DIR}/notices.txt:NOTICES.txt)
  string(REPLACE ":" ";" names ${text})
  list(GET names 0 from)
  list(GET names 1 to)
  if(NOT IS_ABSOLUTE ${from})
    set(from ${PROJECT_SOURCE_DIR}/${from})
  endif()
  add_custom_command(
    OUTPUT ${to}
    COMMAND ${CMAKE_COMMAND} -Din=${from} -Dout=${to} -P ${crlf}
    DEPENDS ${from})
  list(APPEND windows_docs ${CMAKE_CURRENT_BINARY_DIR}/${to})
endforeach()
add_custom_target(windows_docs ALL DEPENDS ${windows_docs})

install(FILES ${windows_docs} DESTINATION .)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples DESTINATION .)
set(CPACK_GENERATOR ZIP PARENT_SCOPE)
