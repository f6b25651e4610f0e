# Steps of `cmake --install` that depend on where it installs, which is
# known only then: included by the install script that packaging/
# CMakeLists.txt writes, in the scope of the install.

# Sets `out` to the folder of the systemd user units under the prefix
# `prefix`: lib/systemd/user for /usr and /usr/local, as the system's user
# manager looks there, else `datarootdir`/systemd/user, as a user's does
# in ~/.local.
function(quobrnt2_units_folder out prefix datarootdir)
  if(prefix MATCHES "^/usr(/local)?/*$")
    set(${out} "${prefix}/lib/systemd/user" PARENT_SCOPE)
  else()
    set(${out} "${prefix}/${datarootdir}/systemd/user" PARENT_SCOPE)
  endif()
endfunction()

# Notes in the file `record` the folders that the install is about to make
# for the folders given (each and those above it that do not exist yet),
# beside those that earlier installs into the same place made and that
# still stand: the folders an uninstall may remove, deepest first, one a
# line.  A record of another place is dropped.  Run before the files are
# installed; the program's own folder, installed before it, is never noted.
function(quobrnt2_note_new_folders record place)
  set(folders)
  if(EXISTS "${record}")
    file(STRINGS "${record}" noted)
    foreach(folder IN LISTS noted)
      string(FIND "${folder}" "${place}/" at)
      if(NOT at EQUAL 0)
        set(folders)
        break()
      endif()
      if(IS_DIRECTORY "${folder}")
        list(APPEND folders "${folder}")
      endif()
    endforeach()
  endif()
  foreach(folder IN LISTS ARGN)
    while(NOT EXISTS "${folder}")
      list(APPEND folders "${folder}")
      get_filename_component(folder "${folder}" DIRECTORY)
    endwhile()
  endforeach()
  list(REMOVE_DUPLICATES folders)
  list(SORT folders ORDER DESCENDING)
  list(JOIN folders "\n" text)
  if(folders)
    string(APPEND text "\n")
  endif()
  file(WRITE "${record}" "${text}")
endfunction()

# The path `path` as a word of a unit's command line, where systemd expands
# % and $ and reads escapes in quotes: quoted, so that a blank stays in it.
function(quobrnt2_unit_word out path)
  string(REPLACE "\\" "\\\\" path "${path}")
  string(REPLACE "\"" "\\\"" path "${path}")
  string(REPLACE "$" "$$" path "${path}")
  string(REPLACE "%" "%%" path "${path}")
  set(${out} "\"${path}\"" PARENT_SCOPE)
endfunction()
