# Links the objects of the fiber code built with -fcf-protection=full into one
# (ld -r keeps a GNU property only when every object declares it) and fails
# when the result claims shadow-stack support (SHSTK), which its switch cannot
# keep, or has lost indirect-branch tracking (IBT), which it keeps.
#   cmake -DLINKER=ld -DREADELF=readelf -DOBJECTS="a.o|b.o" -DOUT=linked.o -P this
foreach(variable LINKER READELF OBJECTS OUT)
  if(NOT ${variable})
    message(FATAL_ERROR "${variable} is not set")
  endif()
endforeach()
string(REPLACE "|" ";" objects "${OBJECTS}")

execute_process(COMMAND ${LINKER} -r -o ${OUT} ${objects} RESULT_VARIABLE linked ERROR_VARIABLE linkErrors)
if(NOT linked EQUAL 0)
  message(FATAL_ERROR "${LINKER} -r failed: ${linkErrors}")
endif()
foreach(file ${objects} ${OUT})
  execute_process(COMMAND ${READELF} -n ${file} OUTPUT_VARIABLE notes RESULT_VARIABLE read)
  if(NOT read EQUAL 0)
    message(FATAL_ERROR "${READELF} -n ${file} failed")
  endif()
  string(REGEX MATCH "x86 feature: [^\n]*" features "${notes}")
  message(STATUS "${file}: ${features}")
endforeach()
if(features MATCHES "SHSTK")
  message(FATAL_ERROR "the fiber code is marked as keeping a shadow stack: ${features}")
endif()
if(NOT features MATCHES "IBT")
  message(FATAL_ERROR "the fiber code lost its indirect-branch tracking mark: '${features}'")
endif()
message(STATUS "the fiber code declares ${features}, without SHSTK")
