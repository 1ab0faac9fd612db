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
    $<TARGET_OBJECTS:kernel_common> $<TARGET_OBJECTS:standins> $<TARGET_OBJECTS:board_${board}>)
  target_link_options(qarno-${board}.elf PRIVATE
    ${QARNO_ARCH_FLAGS} -nostdlib -static ${load_opt}
    -Wl,-L,${CMAKE_SOURCE_DIR}/arch/mips -Wl,-T,${KERNEL_LDS} -Wl,--build-id=none -Wl,--no-warn-rwx-segments)
  target_link_libraries(qarno-${board}.elf PRIVATE qarno_deps ${QARNO_LIBGCC})
  set_target_properties(qarno-${board}.elf PROPERTIES LINK_DEPENDS
    "${KERNEL_LDS};${CMAKE_SOURCE_DIR}/arch/mips/kernel-sections.lds")
  add_custom_command(TARGET qarno-${board}.elf POST_BUILD
    COMMAND ${QARNO_SIZE} $<TARGET_FILE:qarno-${board}.elf>
    VERBATIM)
endforeach()

# The emulator-test image: the malta image with the recording stand-ins, the
# kernel side of ktest and the tests of tests/emul/image, whose runner
# start-up calls where it stops. Hosted suites that need nothing of the
# simulation layer but test code the image runs in assembly of its own
# (memcpy and memset) run there too.
file(GLOB KTEST_IMAGE_SRCS CONFIGURE_DEPENDS
  ${CMAKE_SOURCE_DIR}/tests/emul/image/*.cpp ${CMAKE_SOURCE_DIR}/tests/emul/image/*.S)
list(APPEND KTEST_IMAGE_SRCS ${CMAKE_SOURCE_DIR}/tests/lib/string_test.cpp)
add_library(ktest_image OBJECT ${CMAKE_SOURCE_DIR}/tests/ktest/ktest.cpp ${KTEST_IMAGE_SRCS})
qarno_kernel_target(ktest_image)
target_include_directories(ktest_image PRIVATE ${CMAKE_SOURCE_DIR})
target_compile_options(ktest_image PRIVATE -fno-toplevel-reorder)
add_executable(qarno-malta-ktest.elf
  $<TARGET_OBJECTS:kernel_common> ${QARNO_TEST_STANDIN_OBJS} $<TARGET_OBJECTS:board_malta>
  $<TARGET_OBJECTS:ktest_image>)
target_link_options(qarno-malta-ktest.elf PRIVATE
  ${QARNO_ARCH_FLAGS} -nostdlib -static -Wl,--defsym,QARNO_LOAD_ADDR=0x80100000
  -Wl,-L,${CMAKE_SOURCE_DIR}/arch/mips -Wl,-T,${KERNEL_LDS} -Wl,--build-id=none -Wl,--no-warn-rwx-segments)
target_link_libraries(qarno-malta-ktest.elf PRIVATE qarno_deps ${QARNO_LIBGCC})
set_target_properties(qarno-malta-ktest.elf PROPERTIES LINK_DEPENDS
  "${KERNEL_LDS};${CMAKE_SOURCE_DIR}/arch/mips/kernel-sections.lds")
