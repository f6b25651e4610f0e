# The Windows zip, quobrnt2-1.1-win64.zip from cpack -G ZIP: the program,
# the README, the license, the man page as plain text and the examples.
# Texts get CR LF line ends, as Windows editors expect.
find_program(GROFF groff REQUIRED)

set(crlf ${CMAKE_COMMAND} -P ${CMAKE_CURRENT_SOURCE_DIR}/crlf.cmake)
add_custom_command(
  OUTPUT quobrnt2.txt
  COMMAND ${GROFF} -man -Tascii -P-cbou
          ${PROJECT_SOURCE_DIR}/QUOBRANT/quobrnt2.1 > quobrnt2.lf
  COMMAND ${CMAKE_COMMAND} -Din=quobrnt2.lf -Dout=quobrnt2.txt
          -P ${CMAKE_CURRENT_SOURCE_DIR}/crlf.cmake
  DEPENDS ${PROJECT_SOURCE_DIR}/QUOBRANT/quobrnt2.1)
foreach(text README.md LICENSE)
  add_custom_command(
    OUTPUT ${text}
    COMMAND ${CMAKE_COMMAND} -Din=${PROJECT_SOURCE_DIR}/${text} -Dout=${text}
            -P ${CMAKE_CURRENT_SOURCE_DIR}/crlf.cmake
    DEPENDS ${PROJECT_SOURCE_DIR}/${text})
endforeach()
add_custom_target(windows_docs ALL DEPENDS quobrnt2.txt README.md LICENSE)

install(FILES ${CMAKE_CURRENT_BINARY_DIR}/quobrnt2.txt
              ${CMAKE_CURRENT_BINARY_DIR}/README.md
              ${CMAKE_CURRENT_BINARY_DIR}/LICENSE
        DESTINATION .)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples DESTINATION .)
set(CPACK_GENERATOR ZIP PARENT_SCOPE)
