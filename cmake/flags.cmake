# Flags of both builds; QARNO_ARCH_FLAGS comes from the toolchain file.
set(QARNO_COMMON_FLAGS
  -ffreestanding -nostdinc -O2 -g
  -fno-asynchronous-unwind-tables -fno-strict-aliasing -fno-common
  -fno-stack-protector -fno-delete-null-pointer-checks
  -Wall -Wextra
  -fmacro-prefix-map=${CMAKE_SOURCE_DIR}/=/usr/src/kernel/)
set(QARNO_CXX_FLAGS
  -std=c++20 -fno-exceptions -fno-rtti -fno-threadsafe-statics
  -fno-use-cxa-atexit -Wno-missing-field-initializers)

set(QARNO_INCLUDES
  ${CMAKE_SOURCE_DIR}/include
  ${CMAKE_SOURCE_DIR}/arch/mips/include
  ${CMAKE_BINARY_DIR}/generated)

function(qarno_kernel_target tgt)
  target_compile_options(${tgt} PRIVATE ${QARNO_ARCH_FLAGS} ${QARNO_COMMON_FLAGS}
    $<$<COMPILE_LANGUAGE:CXX>:${QARNO_CXX_FLAGS} -include ${CMAKE_SOURCE_DIR}/include/qarno/poison.h>
    $<$<COMPILE_LANGUAGE:ASM>:-D__ASSEMBLY__>)
  target_include_directories(${tgt} PRIVATE ${QARNO_INCLUDES})
endfunction()

execute_process(COMMAND ${CMAKE_CXX_COMPILER} ${QARNO_ARCH_FLAGS} -print-libgcc-file-name
  OUTPUT_VARIABLE QARNO_LIBGCC OUTPUT_STRIP_TRAILING_WHITESPACE)
