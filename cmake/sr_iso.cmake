# The disc of tests/drivers/scsi/: an ISO image made by the host's xorriso at build time.
find_program(QARNO_XORRISO xorriso REQUIRED)
qarno_test_data(sr_iso sr-iso "Making the CD-ROM image with xorriso"
  ARGS tests/drivers/scsi/sr_iso.h DEPENDS ${CMAKE_SOURCE_DIR}/tests/drivers/scsi/sr_iso.h)
