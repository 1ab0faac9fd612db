# Test data made at build time by the host's tools: qarno_test_data(NAME
# SCRIPT COMMENT [ARGS word...] [DEPENDS file...]) runs tests/vectors/SCRIPT with
# generated/NAME.cpp and the ARGS, and adds the source to the tests' data;
# PYTHON names another interpreter (one that has the script's modules).
find_program(QARNO_PYTHON3 python3 REQUIRED)
function(qarno_test_data name script comment)
  cmake_parse_arguments(PARSE_ARGV 3 ARG "" "PYTHON" "ARGS;DEPENDS")
  if(NOT ARG_PYTHON)
    set(ARG_PYTHON ${QARNO_PYTHON3})
  endif()
  set(out ${CMAKE_BINARY_DIR}/generated/${name}.cpp)
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/generated
    COMMAND ${ARG_PYTHON} ${CMAKE_SOURCE_DIR}/tests/vectors/${script} ${out} ${ARG_ARGS}
    DEPENDS ${CMAKE_SOURCE_DIR}/tests/vectors/${script} ${ARG_DEPENDS}
    COMMENT "${comment}"
    VERBATIM)
  set(QARNO_TEST_DATA_SRCS ${QARNO_TEST_DATA_SRCS} ${out} PARENT_SCOPE)
endfunction()
