# FAT images of tests/fs/fat/: made by the host's mkfs.fat and filled with
# mtools at build time, with mdir's listings; the tests run mdir, mtype,
# mattrib and fsck.fat again on what the kernel wrote.
find_program(QARNO_MKFS_FAT mkfs.fat PATHS /usr/sbin /sbin REQUIRED)
find_program(QARNO_FSCK_FAT fsck.fat PATHS /usr/sbin /sbin REQUIRED)
foreach(tool mcopy mmd mdel mattrib mdir mtype)
  string(TOUPPER ${tool} up)
  find_program(QARNO_${up} ${tool} REQUIRED)
endforeach()
set(QARNO_FAT_IMAGES_H ${CMAKE_SOURCE_DIR}/tests/fs/fat/fat_images.h)
qarno_test_data(fat_images fat-images "Making the FAT images with mkfs.fat and mtools"
  ARGS tests/fs/fat/fat_images.h ${QARNO_MKFS_FAT} ${QARNO_MCOPY} ${QARNO_MMD} ${QARNO_MDEL} ${QARNO_MATTRIB}
    ${QARNO_MDIR} ${QARNO_MTYPE} ${QARNO_FSCK_FAT}
  DEPENDS ${QARNO_FAT_IMAGES_H})
