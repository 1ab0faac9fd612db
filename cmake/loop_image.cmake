# The loop-device test (tests/emul/loop.test): disk images made by the
# host's partitioning tools and mkswap (tests/vectors/loop-images) in an external
# image of their own with busybox.
if(QARNO_BUILD STREQUAL "mips")
  set(loop_out ${CMAKE_BINARY_DIR}/loop-images)
  set(loop_images ${loop_out}/data.img ${loop_out}/mbr.img ${loop_out}/gpt.img ${loop_out}/swap.img
    ${loop_out}/expect)
  add_custom_command(OUTPUT ${loop_images}
    COMMAND ${QARNO_PYTHON} ${CMAKE_SOURCE_DIR}/tests/vectors/loop-images ${loop_out}
    DEPENDS ${CMAKE_SOURCE_DIR}/tests/vectors/loop-images
    COMMENT "Making the loop-device test images"
    VERBATIM)
  initramfs_image(${CMAKE_BINARY_DIR}/loop-initrd.cpio ${CMAKE_SOURCE_DIR}/tests/emul/loop.list none
    ENV QARNO_BUSYBOX=${CMAKE_SOURCE_DIR}/.deps/busybox/busybox QARNO_LOOP_IMAGES=${loop_out}
    DEPENDS ${loop_images} ${CMAKE_SOURCE_DIR}/tests/emul/loop.init ${CMAKE_SOURCE_DIR}/.deps/busybox/busybox)
  add_custom_target(loop_initrd ALL DEPENDS ${CMAKE_BINARY_DIR}/loop-initrd.cpio)
endif()
