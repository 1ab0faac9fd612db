# CVT mode lines of tests/drivers/media/vidq2-core/, computed at build
# time by the host's cvt.
find_program(QARNO_CVT cvt REQUIRED)
set(QARNO_CVT_MODES ${CMAKE_BINARY_DIR}/generated/cvt_modes.cpp)
add_custom_command(OUTPUT ${QARNO_CVT_MODES}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/generated
  COMMAND ${QARNO_PYTHON3} ${CMAKE_SOURCE_DIR}/scripts/cvt-modes ${QARNO_CVT_MODES} ${QARNO_CVT}
  DEPENDS ${CMAKE_SOURCE_DIR}/scripts/cvt-modes ${CMAKE_SOURCE_DIR}/tests/drivers/media/vidq2-core/cvt_modes.h
  COMMENT "Making the CVT mode lines with cvt"
  VERBATIM)
list(APPEND QARNO_TEST_DATA_SRCS ${QARNO_CVT_MODES})
