# The Windows zip, quobrnt2-1.1-win64.zip from cpack -G ZIP: the program,
# the README, the license, the manual as plain text for Windows and the
# examples.  Texts are .txt files with CR LF line ends, which a double-click
# opens in Notepad.
set(crlf ${CMAKE_CURRENT_SOURCE_DIR}/crlf.cmake)
foreach(text README.md:README.txt LICENSE:LICENSE.txt
             packaging/quobrnt2-windows.txt:quobrnt2.txt)
  string(REPLACE ":" ";" names ${text})
  list(GET names 0 from)
  list(GET names 1 to)
  add_custom_command(
    OUTPUT ${to}
    COMMAND ${CMAKE_COMMAND} -Din=${PROJECT_SOURCE_DIR}/${from} -Dout=${to}
            -P ${crlf}
    DEPENDS ${PROJECT_SOURCE_DIR}/${from})
  list(APPEND windows_docs ${CMAKE_CURRENT_BINARY_DIR}/${to})
endforeach()
add_custom_target(windows_docs ALL DEPENDS ${windows_docs})

install(FILES ${windows_docs} DESTINATION .)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples DESTINATION .)
set(CPACK_GENERATOR ZIP PARENT_SCOPE)
