# Runs korvane-artgen into a scratch directory and checks that it writes
# exactly the checked-in artwork, byte for byte.
#   cmake -DARTGEN=<korvane-artgen> -DREFERENCE=<res dir> -DOUT=<scratch dir> -P check_artwork.cmake
foreach(var ARTGEN REFERENCE OUT)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "check_artwork.cmake needs -D${var}=...")
  endif()
endforeach()

set(names sting00.bmp bar00.bmp bar01.bmp bar02.bmp korvane.ico)
foreach(k RANGE 0 13)
  if(k LESS 10)
    set(k "0${k}")
  endif()
  list(APPEND names fold${k}.bmp)
endforeach()

file(REMOVE_RECURSE "${OUT}")
execute_process(COMMAND "${ARTGEN}" "${OUT}" RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "korvane-artgen failed: ${rc}")
endif()

file(GLOB written RELATIVE "${OUT}" "${OUT}/*")
list(SORT written)
set(expected ${names})
list(SORT expected)
if(NOT written STREQUAL expected)
  message(FATAL_ERROR "korvane-artgen wrote [${written}], expected [${expected}]")
endif()

set(differing "")
foreach(name IN LISTS names)
  execute_process(COMMAND "${CMAKE_COMMAND}" -E compare_files "${OUT}/${name}" "${REFERENCE}/${name}"
                  RESULT_VARIABLE same)
  if(NOT same EQUAL 0)
    list(APPEND differing ${name})
  endif()
endforeach()
if(differing)
  message(FATAL_ERROR "the checked-in artwork differs from korvane-artgen's output: ${differing}\n"
                      "regenerate it with: korvane-artgen ${REFERENCE}")
endif()
file(REMOVE_RECURSE "${OUT}")
