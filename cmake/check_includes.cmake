# Fails when a file of src/FOLDER includes a header of a folder outside
# REACH, the folders FOLDER may build on. Unit tests (TESTS) may also
# include the shared test support. Run by the build through
# `cmake -DFOLDER=... -DREACH=a,b -DFILES=x,y -DTESTS=z -DSTAMP=file -P`.
cmake_minimum_required(VERSION 3.20)

string(REPLACE "," ";" reach "${REACH}")
string(REPLACE "," ";" files "${FILES}")
string(REPLACE "," ";" tests "${TESTS}")

set(errors)
foreach(file IN LISTS files tests)
  set(allowed ${reach})
  if(file IN_LIST tests)
    list(APPEND allowed support)
  endif()
  file(STRINGS ${file} includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
  foreach(line IN LISTS includes)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\".*$" "\\1" header "${line}")
    string(REGEX MATCH "^[^/]*" header_folder "${header}")
    if(header STREQUAL header_folder OR NOT header_folder IN_LIST allowed)
      string(REPLACE ";" ", " allowed_text "${allowed}")
      list(APPEND errors "${file}: #include \"${header}\" is outside its layers: "
                         "src/${FOLDER} may include only ${allowed_text}\n")
    endif()
  endforeach()
endforeach()

if(errors)
  string(JOIN "" text ${errors})
  message(FATAL_ERROR "Include outside the layers of src/${FOLDER}:\n${text}")
endif()
file(TOUCH ${STAMP})
