# Run by CPack once it has made the zip: makes it again with Info-ZIP's zip,
# the same bytes from the same files whenever and wherever it is built:
# every entry has the time zip_time (in UTC), its names come in order, and
# it has no extra fields (no owners, no access or change times), which
# CPack's own zip has.
find_program(ZIP zip)
if(NOT ZIP)
  message(FATAL_ERROR "zip (Info-ZIP) is needed to make the zip the same "
                      "each time: tests/install-deps installs it")
endif()
# The staged files, in their top folder, as CPack has them.
get_filename_component(staged ${CPACK_TEMPORARY_DIRECTORY} DIRECTORY)
get_filename_component(top ${CPACK_TEMPORARY_DIRECTORY} NAME)
file(GLOB_RECURSE names RELATIVE ${staged} LIST_DIRECTORIES true
     ${staged}/${top}/*)
list(APPEND names ${top})
list(SORT names)
foreach(name IN LISTS names)
  execute_process(COMMAND touch -h -d @${zip_time} ${staged}/${name}
                  COMMAND_ERROR_IS_FATAL ANY)
endforeach()
string(REPLACE ";" "\n" listed "${names}")
file(WRITE ${staged}/${top}.names "${listed}\n")
foreach(zip IN LISTS CPACK_PACKAGE_FILES)
  file(REMOVE ${zip})
  execute_process(COMMAND ${CMAKE_COMMAND} -E env TZ=UTC ${ZIP} -X -q -9
                          ${zip} -@
                  INPUT_FILE ${staged}/${top}.names WORKING_DIRECTORY ${staged}
                  COMMAND_ERROR_IS_FATAL ANY)
endforeach()
file(REMOVE ${staged}/${top}.names)
