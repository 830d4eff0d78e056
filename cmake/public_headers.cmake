# Copies the library's headers, net/<layer>/..., to <DST>/<layer>/... as they are installed:
# under include/netloom/, so that a project includes <netloom/pop3/pop3_send.h>. Inside the tree
# every header is included as "net/<layer>/..."; the copies include each other as
# "netloom/<layer>/...", which the installed include folder resolves. A copy is written only when
# its text changed, so that a build does not recompile what includes it.
#   cmake -DROOT=<source root> -DDST=<folder> -DSTAMP=<file> -P public_headers.cmake
cmake_minimum_required(VERSION 3.25)
file(GLOB_RECURSE headers RELATIVE ${ROOT}/net ${ROOT}/net/*.h)
set(wanted "")
foreach(header IN LISTS headers)
  file(READ ${ROOT}/net/${header} text)
  string(REGEX REPLACE "#include \"net/" "#include \"netloom/" text "${text}")
  set(target ${DST}/${header})
  list(APPEND wanted ${target})
  if(EXISTS ${target})
    file(READ ${target} old)
    if(old STREQUAL text)
      continue()
    endif()
  endif()
  file(WRITE ${target} "${text}")
endforeach()
# A header removed from the tree is removed from the copies too.
file(GLOB_RECURSE present ${DST}/*.h)
foreach(file IN LISTS present)
  if(NOT file IN_LIST wanted)
    file(REMOVE ${file})
  endif()
endforeach()
file(TOUCH ${STAMP})
