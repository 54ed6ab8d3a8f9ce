# In the build tree BUILD: every folder's shared object of ALONE (comma-separated) links with
# only the folders it may use; of this folder's two probes, the one that calls core's own
# function links, and the one that calls library/ from core fails to, with that function named
# as the missing one (not for some other reason).
function(build)
  execute_process(COMMAND ${CMAKE_COMMAND} --build ${BUILD} --target ${ARGN}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  set(rc ${rc} PARENT_SCOPE)
  set(out "${out}" PARENT_SCOPE)
endfunction()

string(REPLACE "," ";" alone "${ALONE}")
if(alone)
  build(${alone})
  if(NOT rc EQUAL 0)
    string(REGEX MATCHALL "undefined reference to [`'][^'\n]*'" missing "${out}")
    list(REMOVE_DUPLICATES missing)
    message(FATAL_ERROR "A folder's library calls one it may not use:\n${missing}\n\n${out}")
  endif()
endif()

build(layer-probe-down)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "The probe that calls core's own function does not build:\n${out}")
endif()
build(layer-probe-up)
if(rc EQUAL 0)
  message(FATAL_ERROR "A file of kobarin.core that calls library/ links: the layers are not enforced.")
endif()
if(NOT out MATCHES "undefined reference to [`']kobarin::translated_name")
  message(FATAL_ERROR "The probe that calls up fails, but not for the missing function:\n${out}")
endif()
message(STATUS "each folder links alone, and kobarin.core calling library/ fails to link, as it must")
