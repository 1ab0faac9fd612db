# The Unix-domain transfer test (tests/emul/unix_transfer.test): the static
# program tests/emul/user/unix_transfer.c built against the cross C library,
# with busybox, in an external image whose /init runs it and busybox's
# syslogd with logger.
if(QARNO_BUILD STREQUAL "mips")
  set(unix_transfer_dir ${CMAKE_SOURCE_DIR}/tests/emul)
  set(unix_transfer_bin ${CMAKE_BINARY_DIR}/unix-transfer/unix_transfer)
  add_custom_command(OUTPUT ${unix_transfer_bin}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/unix-transfer
    COMMAND ${QARNO_MIPS_CC} -O2 -Wall -static -o ${unix_transfer_bin} ${unix_transfer_dir}/user/unix_transfer.c
    DEPENDS ${unix_transfer_dir}/user/unix_transfer.c ${unix_transfer_dir}/user/check.h
    COMMENT "Building the user program unix_transfer"
    VERBATIM)
  initramfs_image(${CMAKE_BINARY_DIR}/unix-transfer-initrd.cpio ${unix_transfer_dir}/unix_transfer.list none
    ENV QARNO_BUSYBOX=${CMAKE_SOURCE_DIR}/.deps/busybox/busybox QARNO_UNIX_TRANSFER=${unix_transfer_bin}
    DEPENDS ${unix_transfer_bin} ${unix_transfer_dir}/unix_transfer.init ${CMAKE_SOURCE_DIR}/.deps/busybox/busybox)
  add_custom_target(unix_transfer_initrd ALL DEPENDS ${CMAKE_BINARY_DIR}/unix-transfer-initrd.cpio)
endif()
