# The no-FPU boot test (tests/emul/nofpu.test): the FP arithmetic program
# as a static program against the cross C library, for the 32-bit FP
# register model the kernel's emulator runs, as /init of an external image
# of its own; and the same program built for the host, whose output is the
# expected one.
if(QARNO_BUILD STREQUAL "mips")
  set(nofpu_dir ${CMAKE_SOURCE_DIR}/tests/emul/nofpu)
  set(nofpu_flags -O1 -fno-math-errno -ffp-contract=off -frounding-math -Wall)
  set(fparith_bin ${CMAKE_BINARY_DIR}/user-programs/fparith)
  set(fparith_host ${CMAKE_BINARY_DIR}/user-programs/fparith-host)
  add_custom_command(OUTPUT ${fparith_bin}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/user-programs
    COMMAND ${QARNO_MIPS_CC} -static -mfp32 ${nofpu_flags} -o ${fparith_bin} ${nofpu_dir}/fparith.c -lm
    DEPENDS ${nofpu_dir}/fparith.c
    COMMENT "Building the FP arithmetic program"
    VERBATIM)
  add_custom_command(OUTPUT ${fparith_host}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/user-programs
    COMMAND cc ${nofpu_flags} -o ${fparith_host} ${nofpu_dir}/fparith.c -lm
    DEPENDS ${nofpu_dir}/fparith.c
    COMMENT "Building the FP arithmetic program for the host"
    VERBATIM)
  initramfs_image(${CMAKE_BINARY_DIR}/nofpu-initrd.cpio ${nofpu_dir}/initrd.list none
    ENV QARNO_FPARITH=${fparith_bin}
    DEPENDS ${fparith_bin})
  add_custom_target(nofpu_initrd ALL DEPENDS ${CMAKE_BINARY_DIR}/nofpu-initrd.cpio ${fparith_host})
endif()
