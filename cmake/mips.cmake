# The two images share every object but their board layer's.
qarno_board_sources(malta MALTA_SRCS)

set(KERNEL_LDS ${CMAKE_SOURCE_DIR}/arch/mips/kernel.lds)
find_program(QARNO_SIZE mipsel-linux-gnu-size REQUIRED)

foreach(board bcm7325 malta)
  if(board STREQUAL "bcm7325")
    set(srcs ${BCM7325_SRCS})
    set(load_opt "")
  else()
    set(srcs ${MALTA_SRCS})
    # The emulator's boot monitor keeps its argument block at physical 0x2000.
    set(load_opt -Wl,--defsym,QARNO_LOAD_ADDR=0x80100000)
  endif()
  add_library(board_${board} OBJECT ${srcs})
  qarno_kernel_target(board_${board})
  add_executable(qarno-${board}.elf
    $<TARGET_OBJECTS:kernel_common> $<TARGET_OBJECTS:board_${board}>)
  target_link_options(qarno-${board}.elf PRIVATE
    ${QARNO_ARCH_FLAGS} -nostdlib -static ${load_opt}
    -Wl,-L,${CMAKE_SOURCE_DIR}/arch/mips -Wl,-T,${KERNEL_LDS} -Wl,--build-id=sha1 -Wl,--no-warn-rwx-segments)
  target_link_libraries(qarno-${board}.elf PRIVATE qarno_deps)
  set_target_properties(qarno-${board}.elf PROPERTIES LINK_DEPENDS
    "${KERNEL_LDS};${CMAKE_SOURCE_DIR}/arch/mips/kernel-sections.lds")
  add_custom_command(TARGET qarno-${board}.elf POST_BUILD
    COMMAND ${QARNO_SIZE} $<TARGET_FILE:qarno-${board}.elf>
    VERBATIM)
endforeach()

# The emulator-test image: the malta image with the kernel side of ktest,
# the tests of tests/emul/image, whose runner start-up calls where it
# stops, and every other test that needs nothing of the simulation layer.
# A test file needs it when it includes a header of sim/, itself or through
# the test headers it includes (quoted includes, found beside the including
# file or from the tree root, as the compiler finds them); the tests of
# tests/arch/brcmstb need the product's board layer, which the image lacks.
# Those are hosted-only; every other test file is compiled here, so one
# that does not build or link for the board fails the build.
function(ktest_needs_sim file out)
  set(pending ${file})
  set(seen "")
  while(pending)
    list(POP_FRONT pending f)
    if(f IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${f})
    # The answer changes with the file's includes: edits re-run the scan.
    set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${f})
    get_filename_component(dir ${f} DIRECTORY)
    file(STRINGS ${f} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
    foreach(line IN LISTS lines)
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\".*" "\\1" inc "${line}")
      # Shared test headers are reached from the tree root, never by climbing out of a test's directory.
      if(inc MATCHES "^\\.\\./")
        message(FATAL_ERROR "${f}: #include \"${inc}\": name it from the tree root (\"tests/...\")")
      endif()
      if(EXISTS ${dir}/${inc})
        file(REAL_PATH ${dir}/${inc} path)
      elseif(EXISTS ${CMAKE_SOURCE_DIR}/${inc})
        file(REAL_PATH ${CMAKE_SOURCE_DIR}/${inc} path)
      else()
        continue() # the compiler reports it
      endif()
      if(path MATCHES "^${CMAKE_SOURCE_DIR}/sim/")
        set(${out} TRUE PARENT_SCOPE)
        return()
      endif()
      if(path MATCHES "^${CMAKE_SOURCE_DIR}/tests/")
        list(APPEND pending ${path})
      endif()
    endforeach()
  endwhile()
  set(${out} FALSE PARENT_SCOPE)
endfunction()

file(GLOB KTEST_IMAGE_SRCS CONFIGURE_DEPENDS
  ${CMAKE_SOURCE_DIR}/tests/emul/image/*.cpp ${CMAKE_SOURCE_DIR}/tests/emul/image/*.S)
file(GLOB_RECURSE test_srcs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/*.cpp)
list(FILTER test_srcs EXCLUDE REGEX "^${CMAKE_SOURCE_DIR}/tests/(emul|arch/brcmstb)/")
# The hunting aid's poisoning links only where the frees are wrapped for
# it: the hosted program and the poisoned image below.
set(QARNO_POISON_SRCS ${CMAKE_SOURCE_DIR}/tests/ktest/slab_poison.cpp ${CMAKE_SOURCE_DIR}/tests/ktest/page_poison.cpp)
list(REMOVE_ITEM test_srcs ${QARNO_POISON_SRCS})
foreach(src IN LISTS test_srcs)
  ktest_needs_sim(${src} needs_sim)
  if(NOT needs_sim)
    list(APPEND KTEST_IMAGE_SRCS ${src})
  endif()
endforeach()
add_library(ktest_image OBJECT ${KTEST_IMAGE_SRCS} ${QARNO_TEST_DATA_SRCS} ${QARNO_JFFS2_BENCH_IMAGES}
  ${QARNO_UBIFS_BENCH_IMAGE})
qarno_kernel_target(ktest_image)
target_include_directories(ktest_image PRIVATE ${CMAKE_SOURCE_DIR})
target_compile_options(ktest_image PRIVATE -fno-toplevel-reorder)
# As in the hosted build, the tests are checked code, compiled at -Og with
# line tables only: they were most of this build's time. The benchmarks
# keep -O2.
set(ktest_check_srcs ${test_srcs})
list(FILTER ktest_check_srcs EXCLUDE REGEX "bench[^/]*\\.cpp$")
set_source_files_properties(${ktest_check_srcs} PROPERTIES COMPILE_OPTIONS "-Og;-g1")
add_executable(qarno-malta-ktest.elf
  $<TARGET_OBJECTS:kernel_common> $<TARGET_OBJECTS:board_malta>
  $<TARGET_OBJECTS:ktest_image>)
# do_exit is wrapped by tests/ktest/exit_recorder.cpp, do_notify_resume by
# tests/ktest/notify_resume_hook.cpp, sys_mmap_pgoff by tests/ktest/mmap_recorder.cpp, get_random_int by
# tests/ktest/random_int_recorder.cpp, icmp_send by tests/ktest/icmp_recorder.cpp.
target_link_options(qarno-malta-ktest.elf PRIVATE
  ${QARNO_ARCH_FLAGS} -nostdlib -static -Wl,--wrap=_Z7do_exitl -Wl,--wrap=do_notify_resume -Wl,--wrap=_Z14sys_mmap_pgoffmmmmmm -Wl,--wrap=_Z14get_random_intv -Wl,--wrap=_Z9icmp_sendP6skbuffiij -Wl,--defsym,QARNO_LOAD_ADDR=0x80100000
  -Wl,-L,${CMAKE_SOURCE_DIR}/arch/mips -Wl,-T,${KERNEL_LDS} -Wl,--build-id=sha1 -Wl,--no-warn-rwx-segments)
target_link_libraries(qarno-malta-ktest.elf PRIVATE qarno_deps)
set_target_properties(qarno-malta-ktest.elf PROPERTIES LINK_DEPENDS
  "${KERNEL_LDS};${CMAKE_SOURCE_DIR}/arch/mips/kernel-sections.lds")

# The poisoned image (make mips-poison; tests/emul/poison/poison_image.cpp):
# the malta image with every object free and every single-page free
# poisoned and held back from boot on. Built only when asked.
add_library(poison_image OBJECT ${QARNO_POISON_SRCS} ${CMAKE_SOURCE_DIR}/tests/emul/poison/poison_image.cpp)
qarno_kernel_target(poison_image)
target_include_directories(poison_image PRIVATE ${CMAKE_SOURCE_DIR})
set_target_properties(poison_image PROPERTIES EXCLUDE_FROM_ALL TRUE)
add_executable(qarno-malta-poison.elf EXCLUDE_FROM_ALL
  $<TARGET_OBJECTS:kernel_common> $<TARGET_OBJECTS:board_malta>
  $<TARGET_OBJECTS:poison_image>)
target_link_options(qarno-malta-poison.elf PRIVATE
  ${QARNO_ARCH_FLAGS} -nostdlib -static -Wl,--defsym,QARNO_LOAD_ADDR=0x80100000
  -Wl,--wrap=_Z15kmem_cache_freeP10kmem_cachePv -Wl,--wrap=_Z5kfreePKv -Wl,--wrap=_Z18kmem_cache_destroyP10kmem_cache
  -Wl,--wrap=_Z18free_hot_cold_pageP4pagei -Wl,--wrap=_Z12__free_pagesP4pagej -Wl,--wrap=_Z11alloc_pagesjj
  -Wl,-L,${CMAKE_SOURCE_DIR}/arch/mips -Wl,-T,${KERNEL_LDS} -Wl,--build-id=sha1 -Wl,--no-warn-rwx-segments)
target_link_libraries(qarno-malta-poison.elf PRIVATE qarno_deps)
set_target_properties(qarno-malta-poison.elf PROPERTIES LINK_DEPENDS
  "${KERNEL_LDS};${CMAKE_SOURCE_DIR}/arch/mips/kernel-sections.lds")
