# AC-3 streams of tests/drivers/media/dvb-core/: raw frames and a
# transport stream the host's ffmpeg makes at build time, with what
# ffprobe reports of them.
find_program(QARNO_FFMPEG ffmpeg REQUIRED)
find_program(QARNO_FFPROBE ffprobe REQUIRED)
set(QARNO_AC3_STREAMS ${CMAKE_BINARY_DIR}/generated/ac3_streams.cpp)
add_custom_command(OUTPUT ${QARNO_AC3_STREAMS}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/generated
  COMMAND ${QARNO_PYTHON3} ${CMAKE_SOURCE_DIR}/scripts/ac3-streams ${QARNO_AC3_STREAMS} ${QARNO_FFMPEG} ${QARNO_FFPROBE}
  DEPENDS ${CMAKE_SOURCE_DIR}/scripts/ac3-streams ${CMAKE_SOURCE_DIR}/tests/drivers/media/dvb-core/ac3_streams.h
  COMMENT "Making the AC-3 streams with ffmpeg"
  VERBATIM)
list(APPEND QARNO_TEST_DATA_SRCS ${QARNO_AC3_STREAMS})
