# AC-3 streams of tests/drivers/media/dvb-core/: raw frames and a
# transport stream the host's ffmpeg makes at build time, with what
# ffprobe reports of them.
find_program(QARNO_FFMPEG ffmpeg REQUIRED)
find_program(QARNO_FFPROBE ffprobe REQUIRED)
qarno_test_data(ac3_streams ac3-streams "Making the AC-3 streams with ffmpeg" ARGS ${QARNO_FFMPEG} ${QARNO_FFPROBE}
  DEPENDS ${CMAKE_SOURCE_DIR}/tests/drivers/media/dvb-core/ac3_streams.h)
