# UBI images of tests/drivers/mtd/ubi/: made by the host's ubinize at build
# time, with the bytes given to each volume.
set(QARNO_UBI_IMAGES ${CMAKE_BINARY_DIR}/generated/ubi_images.cpp)
add_custom_command(OUTPUT ${QARNO_UBI_IMAGES}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/generated
  COMMAND ${QARNO_PYTHON3} ${CMAKE_SOURCE_DIR}/tests/vectors/ubi-images ${QARNO_UBI_IMAGES}
          ${CMAKE_SOURCE_DIR}/tests/drivers/mtd/ubi/ubi_images.h
  DEPENDS ${CMAKE_SOURCE_DIR}/tests/vectors/ubi-images ${CMAKE_SOURCE_DIR}/tests/drivers/mtd/ubi/ubi_images.h
  COMMENT "Making the UBI test images"
  VERBATIM)
list(APPEND QARNO_TEST_DATA_SRCS ${QARNO_UBI_IMAGES})
