# Disk images of tests/block/partitions/: partition tables made by the
# host's sfdisk, sgdisk and parted at build time, with what partx reports.
set(QARNO_PART_IMAGES_H ${CMAKE_SOURCE_DIR}/tests/block/partitions/part_images.h)
qarno_test_data(partition_images partition-images "Making the partition-table images"
  ARGS ${QARNO_PART_IMAGES_H} DEPENDS ${QARNO_PART_IMAGES_H})
