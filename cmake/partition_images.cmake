# Disk images of tests/block/partitions/: partition tables made by the
# host's sfdisk, sgdisk and parted at build time, with what partx reports.
set(QARNO_PARTITION_IMAGES ${CMAKE_BINARY_DIR}/generated/partition_images.cpp)
add_custom_command(OUTPUT ${QARNO_PARTITION_IMAGES}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/generated
  COMMAND ${QARNO_PYTHON3} ${CMAKE_SOURCE_DIR}/scripts/partition-images ${QARNO_PARTITION_IMAGES}
          ${CMAKE_SOURCE_DIR}/tests/block/partitions/part_images.h
  DEPENDS ${CMAKE_SOURCE_DIR}/scripts/partition-images ${CMAKE_SOURCE_DIR}/tests/block/partitions/part_images.h
  COMMENT "Making the partition-table images"
  VERBATIM)
list(APPEND QARNO_TEST_DATA_SRCS ${QARNO_PARTITION_IMAGES})
