# The initial RAM filesystem images, made by scripts/gen_initramfs from lists.
#
# The built-in archive of every image comes from QARNO_INITRAMFS_LIST:
# without one it is the default list, plain and padded to 512 bytes; a
# list of the project's own is compressed with QARNO_INITRAMFS_COMPRESSION
# (gzip unless set; xz or none otherwise).
find_program(QARNO_PYTHON python3 REQUIRED)
set(QARNO_GEN_INITRAMFS ${CMAKE_SOURCE_DIR}/scripts/gen_initramfs)
set(QARNO_INITRAMFS_LIST "" CACHE FILEPATH "list of the built-in initial RAM filesystem (empty: the default)")
set(QARNO_INITRAMFS_COMPRESSION "gzip" CACHE STRING "compression of a listed built-in archive: gzip, xz or none")

if(QARNO_INITRAMFS_LIST)
  set(initramfs_list ${QARNO_INITRAMFS_LIST})
  set(initramfs_opts -c ${QARNO_INITRAMFS_COMPRESSION})
else()
  set(initramfs_list ${CMAKE_SOURCE_DIR}/usr/default_initramfs.list)
  set(initramfs_opts -c none --pad 512)
endif()
set(QARNO_INITRAMFS_SRC ${CMAKE_BINARY_DIR}/generated/initramfs_data.cpp)
# A list may name $QARNO_BUSYBOX, the busybox of scripts/setup (usr/run_initramfs.list does).
add_custom_command(OUTPUT ${QARNO_INITRAMFS_SRC}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/generated
  COMMAND ${CMAKE_COMMAND} -E env QARNO_BUSYBOX=${CMAKE_SOURCE_DIR}/.deps/busybox/busybox
          ${QARNO_PYTHON} ${QARNO_GEN_INITRAMFS} ${initramfs_opts} --cpp -o ${QARNO_INITRAMFS_SRC} ${initramfs_list}
  DEPENDS ${QARNO_GEN_INITRAMFS} ${initramfs_list}
  COMMENT "Making the built-in initial RAM filesystem"
  VERBATIM)

# Roots a list's "libs" lines search: the cross C library (whose root is two
# levels above its libc.so.6) and the distribution's programs of scripts/setup.
set(QARNO_DISTRO ${CMAKE_SOURCE_DIR}/.deps/distro/root)
set(QARNO_CROSS_LIBC "")
if(QARNO_BUILD STREQUAL "mips")
  execute_process(COMMAND ${CMAKE_C_COMPILER} -print-file-name=libc.so.6
    OUTPUT_VARIABLE libc OUTPUT_STRIP_TRAILING_WHITESPACE)
  get_filename_component(libc ${libc} REALPATH)
  get_filename_component(libc_dir ${libc} DIRECTORY)
  get_filename_component(QARNO_CROSS_LIBC ${libc_dir} DIRECTORY)
endif()

# initramfs_image(OUT LIST COMPRESSION [ENV VAR=VALUE...] [DEPENDS FILE...]):
# the archive OUT made from LIST, the variables set for the list's sources,
# rebuilt when the list or the files it names (DEPENDS) change.
function(initramfs_image out list compression)
  cmake_parse_arguments(PARSE_ARGV 3 arg "" "" "ENV;DEPENDS")
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E env QARNO_DISTRO=${QARNO_DISTRO} QARNO_CROSS_LIBC=${QARNO_CROSS_LIBC} ${arg_ENV}
            ${QARNO_PYTHON} ${QARNO_GEN_INITRAMFS} -c ${compression} -o ${out} ${list}
    DEPENDS ${QARNO_GEN_INITRAMFS} ${CMAKE_SOURCE_DIR}/scripts/elf_needs.py ${list} ${arg_DEPENDS}
    COMMENT "Making ${out}"
    VERBATIM)
endfunction()

# Test data of tests/init/initramfs_test.cpp: one list made into a gzip and
# an xz archive, both embedded as arrays.
set(test_list ${CMAKE_SOURCE_DIR}/tests/init/initramfs_test.list)
foreach(method gzip xz)
  set(image ${CMAKE_BINARY_DIR}/generated/initramfs_test.${method})
  set(cpp ${CMAKE_BINARY_DIR}/generated/initramfs_test_${method}.cpp)
  initramfs_image(${image} ${test_list} ${method})
  add_custom_command(OUTPUT ${cpp}
    COMMAND ${CMAKE_COMMAND} -DNAME=initramfs_test_${method} -DIN=${image} -DOUT=${cpp}
            -P ${CMAKE_SOURCE_DIR}/cmake/embed.cmake
    DEPENDS ${image} ${CMAKE_SOURCE_DIR}/cmake/embed.cmake
    VERBATIM)
  list(APPEND QARNO_TEST_DATA_SRCS ${cpp})
endforeach()

# The emulator's boot test (tests/emul/initrd_boot.test) boots the test
# image with an external image holding the test program as /init.
if(QARNO_BUILD STREQUAL "mips")
  set(exec_prog ${CMAKE_BINARY_DIR}/generated/exec_prog.elf)
  initramfs_image(${CMAKE_BINARY_DIR}/emul-initrd.cpio.gz ${CMAKE_SOURCE_DIR}/tests/emul/initrd.list gzip
    ENV QARNO_EXEC_PROG=${exec_prog}
    DEPENDS ${CMAKE_BINARY_DIR}/generated/exec_prog_elf.cpp)
  add_custom_target(emul_initrd ALL DEPENDS ${CMAKE_BINARY_DIR}/emul-initrd.cpio.gz)

  # "make run": the external image with busybox from scripts/setup, built only for the run.
  # It is plain, as inflating it took most of the boot's instructions; the
  # emulator tests boot the same list gzip-compressed, the unpacker's other way.
  set(busybox ${CMAKE_SOURCE_DIR}/.deps/busybox/busybox)
  foreach(compression none gzip)
    set(image ${CMAKE_BINARY_DIR}/run-initrd.cpio)
    if(compression STREQUAL "gzip")
      set(image ${image}.gz)
    endif()
    initramfs_image(${image} ${CMAKE_SOURCE_DIR}/usr/run_initramfs.list ${compression}
      ENV QARNO_BUSYBOX=${busybox}
      DEPENDS ${busybox} ${CMAKE_SOURCE_DIR}/usr/run_init)
    list(APPEND run_images ${image})
  endforeach()
  add_custom_target(run_initrd DEPENDS ${run_images})
endif()
