# MPE and ULE transport streams of tests/drivers/media/dvb-core/, written at
# build time by a Python writer following the published framing.
qarno_test_data(dvb_net_streams dvb-net-streams "Writing the MPE and ULE streams"
  DEPENDS ${CMAKE_SOURCE_DIR}/tests/drivers/media/dvb-core/dvb_net_streams.h)
