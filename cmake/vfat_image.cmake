# The vfat test (tests/emul/vfat.test): the FAT16 image of tests/vectors/fat-images
# and mdir's list of its files in an external image of their own with busybox.
if(QARNO_BUILD STREQUAL "mips")
  set(vfat_out ${CMAKE_BINARY_DIR}/vfat-images)
  add_custom_command(OUTPUT ${vfat_out}/fat16.img ${vfat_out}/expect
    COMMAND ${QARNO_PYTHON} ${CMAKE_SOURCE_DIR}/tests/vectors/fat-images --raw ${vfat_out} ${QARNO_MKFS_FAT}
      ${QARNO_MCOPY} ${QARNO_MMD} ${QARNO_MDEL} ${QARNO_MATTRIB} ${QARNO_MDIR} ${QARNO_MTYPE} ${QARNO_FSCK_FAT}
    DEPENDS ${CMAKE_SOURCE_DIR}/tests/vectors/fat-images
    COMMENT "Making the vfat test's image with mkfs.fat and mtools"
    VERBATIM)
  initramfs_image(${CMAKE_BINARY_DIR}/vfat-initrd.cpio ${CMAKE_SOURCE_DIR}/tests/emul/vfat.list none
    ENV QARNO_BUSYBOX=${CMAKE_SOURCE_DIR}/.deps/busybox/busybox QARNO_FAT_IMAGES=${vfat_out}
    DEPENDS ${vfat_out}/fat16.img ${vfat_out}/expect ${CMAKE_SOURCE_DIR}/tests/emul/vfat.init
      ${CMAKE_SOURCE_DIR}/.deps/busybox/busybox)
  add_custom_target(vfat_initrd ALL DEPENDS ${CMAKE_BINARY_DIR}/vfat-initrd.cpio)
endif()
