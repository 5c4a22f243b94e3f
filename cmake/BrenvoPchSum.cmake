# Writes the compiler cache's checksum of a precompiled header that holds
# headers of the tree: TEXT, then each tree header the listed HEADERS include
# (directly or through each other) with the SHA-256 of its content, by its
# path under ROOT (so that every clone writes the same file for the same
# code). DEPFILE lists the headers read, so that the build writes the file
# again when one of them changes.
#   cmake -DROOT=... -DHEADERS=a.h,b.h -DTEXT=... -DOUT=... -DDEPFILE=... -P BrenvoPchSum.cmake
cmake_minimum_required(VERSION 3.25)
string(REPLACE "," ";" queue "${HEADERS}")
set(seen "")
while(queue)
  list(POP_FRONT queue header)
  if(header IN_LIST seen)
    continue()
  endif()
  list(APPEND seen ${header})
  file(STRINGS ${ROOT}/${header} lines REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"]")
  get_filename_component(dir ${header} DIRECTORY)
  foreach(line IN LISTS lines)
    if(NOT line MATCHES "#[ \t]*include[ \t]*[<\"]([^>\"]+)[>\"]")
      continue()
    endif()
    set(name ${CMAKE_MATCH_1})
    # Found beside the including header first, then from the include root,
    # as the compiler looks for them; library headers are left out.
    foreach(candidate ${dir}/${name} ${name})
      cmake_path(NORMAL_PATH candidate)
      if(EXISTS ${ROOT}/${candidate} AND NOT IS_DIRECTORY ${ROOT}/${candidate})
        list(APPEND queue ${candidate})
        break()
      endif()
    endforeach()
  endforeach()
endwhile()
list(SORT seen)
set(content "${TEXT}\n")
set(deps "")
foreach(header IN LISTS seen)
  file(SHA256 ${ROOT}/${header} hash)
  string(APPEND content "${hash} ${header}\n")
  string(APPEND deps " \\\n  ${ROOT}/${header}")
endforeach()
# Rewritten only when it changes, so that an unchanged checksum keeps its time.
file(CONFIGURE OUTPUT ${OUT} CONTENT "${content}" @ONLY)
file(WRITE ${DEPFILE} "${OUT}:${deps}\n")
