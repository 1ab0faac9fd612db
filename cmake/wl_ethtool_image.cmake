# The wireless ethtool test (tests/emul/wl_ethtool.test): the tests' radio
# module and the distribution's ethtool in an external image of their own
# with busybox.
if(QARNO_BUILD STREQUAL "mips")
  set(ethtool_root ${CMAKE_SOURCE_DIR}/.deps/ethtool/root)
  initramfs_image(${CMAKE_BINARY_DIR}/wl-ethtool-initrd.cpio ${CMAKE_SOURCE_DIR}/tests/emul/wl_ethtool.list none
    ENV QARNO_BUSYBOX=${CMAKE_SOURCE_DIR}/.deps/busybox/busybox QARNO_MODULES=${QARNO_MODULES_DIR}
      QARNO_ETHTOOL=${ethtool_root}
    DEPENDS ${QARNO_MODULES_DIR}/wl_radio.ko ${CMAKE_SOURCE_DIR}/tests/emul/wl_ethtool.init
            ${CMAKE_SOURCE_DIR}/.deps/busybox/busybox ${CMAKE_SOURCE_DIR}/.deps/ethtool/.fetched)
  add_custom_target(wl_ethtool_initrd ALL DEPENDS ${CMAKE_BINARY_DIR}/wl-ethtool-initrd.cpio)
endif()
