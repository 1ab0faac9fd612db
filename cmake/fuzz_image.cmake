# The system-call fuzzer (tests/emul/fuzz.test, scripts/fuzz): a static
# program against the cross C library, in an external image of its own
# with busybox and an /init that runs it.
if(QARNO_BUILD STREQUAL "mips")
  set(fuzz_dir ${CMAKE_SOURCE_DIR}/tests/emul/fuzz)
  set(fuzz_bin ${CMAKE_BINARY_DIR}/user-programs/fuzz)
  add_custom_command(OUTPUT ${fuzz_bin}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/user-programs
    COMMAND ${QARNO_MIPS_CC} -static -O2 -Wall -o ${fuzz_bin} ${fuzz_dir}/fuzz.c
    DEPENDS ${fuzz_dir}/fuzz.c ${fuzz_dir}/calls.h
    COMMENT "Building the fuzzer"
    VERBATIM)
  initramfs_image(${CMAKE_BINARY_DIR}/fuzz-initrd.cpio ${fuzz_dir}/fuzz.list none
    ENV QARNO_BUSYBOX=${CMAKE_SOURCE_DIR}/.deps/busybox/busybox QARNO_FUZZ=${fuzz_bin}
    DEPENDS ${fuzz_bin} ${fuzz_dir}/init ${CMAKE_SOURCE_DIR}/.deps/busybox/busybox)
  add_custom_target(fuzz_initrd ALL DEPENDS ${CMAKE_BINARY_DIR}/fuzz-initrd.cpio)
endif()
