# CVT mode lines of tests/drivers/media/vidq2-core/, computed at build
# time by the host's cvt.
find_program(QARNO_CVT cvt REQUIRED)
qarno_test_data(cvt_modes cvt-modes "Making the CVT mode lines with cvt" ARGS ${QARNO_CVT}
  DEPENDS ${CMAKE_SOURCE_DIR}/tests/drivers/media/vidq2-core/cvt_modes.h)
