# Volumes of tests/fs/fat/: FAT12, FAT16 and FAT32 made by the host's
# mkfs.fat and filled with mtools at build time, with what minfo, mshowfat
# and fsck.fat say of them; the tests run fsck.fat on what they wrote.
find_program(QARNO_FSCK_FAT fsck.fat PATHS /usr/sbin /sbin REQUIRED)
find_program(QARNO_MKFS_FAT mkfs.fat PATHS /usr/sbin /sbin REQUIRED)
find_program(QARNO_MCOPY mcopy REQUIRED)
qarno_test_data(fat_images fat-images "Making the FAT volumes with mkfs.fat and mtools"
  ARGS tests/fs/fat/fat_images.h ${QARNO_FSCK_FAT} DEPENDS ${CMAKE_SOURCE_DIR}/tests/fs/fat/fat_images.h)
