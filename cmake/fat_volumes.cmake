# Volumes of tests/fs/fat/: FAT12, FAT16 and FAT32 made by the host's
# mkfs.fat and filled with mtools at build time, with what minfo, mshowfat
# and fsck.fat say of them; the tests run fsck.fat on what they wrote.
qarno_test_data(fat_volumes fat-volumes "Making the FAT volumes with mkfs.fat and mtools"
  ARGS tests/fs/fat/fat_volumes.h ${QARNO_FSCK_FAT} DEPENDS ${CMAKE_SOURCE_DIR}/tests/fs/fat/fat_volumes.h)
