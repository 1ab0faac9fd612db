# JFFS2 images of tests/fs/jffs2/: a small tree through the host's
# mkfs.jffs2 and sumtool at build time, with what the tree holds.
set(QARNO_JFFS2_IMAGES ${CMAKE_BINARY_DIR}/generated/jffs2_images.cpp)
add_custom_command(OUTPUT ${QARNO_JFFS2_IMAGES}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/generated
  COMMAND ${QARNO_PYTHON3} ${CMAKE_SOURCE_DIR}/tests/vectors/jffs2-images ${QARNO_JFFS2_IMAGES}
  DEPENDS ${CMAKE_SOURCE_DIR}/tests/vectors/jffs2-images ${CMAKE_SOURCE_DIR}/tests/fs/jffs2/host_images.h
  COMMENT "Making the JFFS2 images"
  VERBATIM)
list(APPEND QARNO_TEST_DATA_SRCS ${QARNO_JFFS2_IMAGES})

# The 4 MiB images of the guest's mount benchmark (tests/emul/image/):
# deflated, and only in the emulator's test image.
set(QARNO_JFFS2_BENCH_IMAGES ${CMAKE_BINARY_DIR}/generated/jffs2_bench_images.cpp)
add_custom_command(OUTPUT ${QARNO_JFFS2_BENCH_IMAGES}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/generated
  COMMAND ${QARNO_PYTHON3} ${CMAKE_SOURCE_DIR}/tests/vectors/jffs2-bench-images ${QARNO_JFFS2_BENCH_IMAGES}
  DEPENDS ${CMAKE_SOURCE_DIR}/tests/vectors/jffs2-bench-images ${CMAKE_SOURCE_DIR}/tests/emul/image/jffs2_bench_images.h
  COMMENT "Making the JFFS2 benchmark images"
  VERBATIM)
