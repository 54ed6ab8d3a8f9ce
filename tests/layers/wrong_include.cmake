# Builds the two probes of this folder in the build tree BUILD: the one that calls core's own
# function must link, the one that calls library/ from core must fail to, with that function
# named as the missing one (not for some other reason).
function(build_probe target)
  execute_process(COMMAND ${CMAKE_COMMAND} --build ${BUILD} --target ${target}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  set(rc ${rc} PARENT_SCOPE)
  set(out "${out}" PARENT_SCOPE)
endfunction()

build_probe(layer-probe-down)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "The probe that calls core's own function does not build:\n${out}")
endif()
build_probe(layer-probe-up)
if(rc EQUAL 0)
  message(FATAL_ERROR "A file of kobarin.core that calls library/ links: the layers are not enforced.")
endif()
if(NOT out MATCHES "undefined reference to [`']kobarin::translated_name")
  message(FATAL_ERROR "The probe that calls up fails, but not for the missing function:\n${out}")
endif()
message(STATUS "kobarin.core calling library/ fails to link, as it must")
