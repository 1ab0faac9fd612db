# Images of tests/fs/ubifs/: UBIFS made by the host's mkfs.ubifs at build time.
qarno_test_data(ubifs_images ubifs-images "Making the UBIFS images with mkfs.ubifs"
  ARGS tests/fs/ubifs/ubifs_images.h DEPENDS ${CMAKE_SOURCE_DIR}/tests/fs/ubifs/ubifs_images.h)

# The UBI image of the guest's mount benchmark (tests/emul/image/):
# deflated, and only in the emulator's test image.
set(QARNO_UBIFS_BENCH_IMAGE ${CMAKE_BINARY_DIR}/generated/ubifs_bench_image.cpp)
add_custom_command(OUTPUT ${QARNO_UBIFS_BENCH_IMAGE}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/generated
  COMMAND ${QARNO_PYTHON3} ${CMAKE_SOURCE_DIR}/tests/vectors/ubifs-bench-image ${QARNO_UBIFS_BENCH_IMAGE}
  DEPENDS ${CMAKE_SOURCE_DIR}/tests/vectors/ubifs-bench-image ${CMAKE_SOURCE_DIR}/tests/emul/image/ubifs_bench_image.h
  COMMENT "Making the UBIFS benchmark image"
  VERBATIM)

# The UBI images and the host's reference of tests/fs/ubifs/'s write and power-cut suites.
qarno_test_data(ubifs_write_images ubifs-write-images "Making the UBIFS write images and their reference"
  ARGS tests/fs/ubifs/ubifs_write_images.h DEPENDS ${CMAKE_SOURCE_DIR}/tests/fs/ubifs/ubifs_write_images.h)
