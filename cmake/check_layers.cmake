# Fails when a file of a library layer includes a header of a layer it does not depend on.
#
#   cmake -DROOT=<source dir> -DRULES=<rules> [-DSTAMP=<file>] -P check_layers.cmake
#
# RULES holds one entry per layer, separated by "|": <folder>=<layer>:<layer it may use>,...
# (the layer itself and everything it depends on, directly or not), e.g.
# "net/base=base:base|net/codec=codec:codec,base". A file belongs to the layer with the longest
# folder that contains it, so net/socket/openssl/ is a layer of its own inside net/socket/.
#
# Every header is included as "net/<layer>/..." from the project root, which is on every
# layer's include path: the compiler alone cannot refuse an upward include, this check does.
# Includes relative to the including file are resolved too; a library file may not include
# anything of the project outside net/ (tests, programs, the widget layer).
cmake_minimum_required(VERSION 3.25)

if(NOT ROOT OR NOT RULES)
  message(FATAL_ERROR "usage: cmake -DROOT=<source dir> -DRULES=<rules> -P check_layers.cmake")
endif()

string(REPLACE "|" ";" rules "${RULES}")
set(layer_dirs "")
foreach(rule IN LISTS rules)
  if(NOT rule MATCHES "^([^=]+)=([^:]+):(.*)$")
    message(FATAL_ERROR "check_layers: malformed rule '${rule}'")
  endif()
  set(dir "${CMAKE_MATCH_1}")
  list(APPEND layer_dirs "${dir}")
  set(layer_of_${dir} "${CMAKE_MATCH_2}")
  string(REPLACE "," ";" uses_of_${dir} "${CMAKE_MATCH_3}")
endforeach()

# Sets <out> to the folder of the layer that owns the project-relative <path>, or "" for none.
function(owning_layer_dir path out)
  set(best "")
  string(LENGTH "" best_length)
  foreach(dir IN LISTS layer_dirs)
    string(LENGTH "${dir}" length)
    string(FIND "${path}" "${dir}/" at)
    if(at EQUAL 0 AND length GREATER best_length)
      set(best "${dir}")
      set(best_length ${length})
    endif()
  endforeach()
  set(${out} "${best}" PARENT_SCOPE)
endfunction()

file(GLOB_RECURSE files RELATIVE "${ROOT}" "${ROOT}/net/*.h" "${ROOT}/net/*.hpp"
     "${ROOT}/net/*.cpp" "${ROOT}/net/*.cc" "${ROOT}/net/*.inc")
list(SORT files)
set(problems "")
foreach(file IN LISTS files)
  owning_layer_dir("${file}" dir)
  if(dir STREQUAL "")
    get_filename_component(folder "${file}" DIRECTORY)
    list(APPEND problems "${file}: no layer owns ${folder}/ (declare one in CMakeLists.txt)")
    continue()
  endif()
  set(layer "${layer_of_${dir}}")
  set(uses "${uses_of_${dir}}")
  get_filename_component(file_dir "${ROOT}/${file}" DIRECTORY)

  # Split into lines, numbered so that the report points at the include. Characters that mean
  # something in a CMake list (";", "\", "[", "]") would join or split lines; none can be part
  # of an include that matters here.
  file(READ "${ROOT}/${file}" text)
  string(REGEX REPLACE "[][;\\]" "_" text "${text}")
  string(REPLACE "\n" ";" lines "${text}")
  set(number 0)
  foreach(line IN LISTS lines)
    math(EXPR number "${number} + 1")
    if(NOT line MATCHES "^[ \t]*#[ \t]*include[ \t]*([<\"])([^>\"]+)[>\"]")
      continue()
    endif()
    set(quoted "${CMAKE_MATCH_1}")
    set(target "${CMAKE_MATCH_2}")
    set(resolved "")
    if(quoted STREQUAL "\"" AND EXISTS "${file_dir}/${target}")
      cmake_path(SET absolute NORMALIZE "${file_dir}/${target}")
      cmake_path(IS_PREFIX ROOT "${absolute}" NORMALIZE inside)
      if(inside)
        file(RELATIVE_PATH resolved "${ROOT}" "${absolute}")
      endif()
    elseif(target MATCHES "^net/")
      cmake_path(SET resolved NORMALIZE "${target}")
    elseif(quoted STREQUAL "\"" AND EXISTS "${ROOT}/${target}")
      cmake_path(SET resolved NORMALIZE "${target}")
    endif()
    if(resolved STREQUAL "")
      continue() # a system or third-party header
    endif()
    if(NOT resolved MATCHES "^net/")
      list(APPEND problems
           "${file}:${number}: includes ${resolved}, which is not part of the library")
      continue()
    endif()
    owning_layer_dir("${resolved}" target_dir)
    if(target_dir STREQUAL "")
      list(APPEND problems "${file}:${number}: includes ${resolved}, which no layer owns")
      continue()
    endif()
    set(target_layer "${layer_of_${target_dir}}")
    if(NOT target_layer IN_LIST uses)
      string(REPLACE ";" ", " allowed "${uses}")
      list(APPEND problems "${file}:${number}: layer '${layer}' includes ${resolved} of layer \
'${target_layer}' (it may include only: ${allowed})")
    endif()
  endforeach()
endforeach()

if(problems)
  string(REPLACE ";" "\n  " report "${problems}")
  message(FATAL_ERROR "Library layers include only their own headers and those of the layers they "
                      "depend on:\n  ${report}\nMove the code down a layer, or declare the "
                      "dependency in CMakeLists.txt if the layers' order allows it.")
endif()
if(STAMP)
  file(TOUCH "${STAMP}")
endif()
