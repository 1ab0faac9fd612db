# Flags of both builds; QARNO_ARCH_FLAGS comes from the toolchain file.
# The board's images carry full debugging information for the debugger
# (make debug, the kcore test); the hosted program only line tables, for a
# backtrace with files and lines: the rest was a sixth of its compile and
# most of its three links.
if(QARNO_BUILD STREQUAL "host")
  set(QARNO_DEBUG_FLAGS -g1)
else()
  set(QARNO_DEBUG_FLAGS -g)
endif()
set(QARNO_COMMON_FLAGS
  -ffreestanding -nostdinc -O2 ${QARNO_DEBUG_FLAGS}
  -fno-asynchronous-unwind-tables -fno-strict-aliasing -fno-common
  -fno-stack-protector -fno-delete-null-pointer-checks
  -Wall -Wextra
  -fmacro-prefix-map=${CMAKE_SOURCE_DIR}/=/usr/src/kernel/)
# host-ubsan: undefined behaviour in the kernel and the simulation traps
# (ud2, reported by sim/crash.cpp like any host fault), so no run-time
# library is needed. vptr needs RTTI; alignment would trap on every list
# walk's end, where the entry formed from the list head (compared, never
# read) has the head's alignment, not the record's. The checks reload
# values the optimiser had proven, so the bounds warning sees branches
# that cannot run; the other builds keep it. Its faults are reported by
# symbol, so it carries no debugging information. Its kernel is built at
# -O1, a third cheaper to compile, the other builds having measured it at
# -O2; functions stay word aligned, as the TLB handler's jumps need.
if(QARNO_UBSAN)
  list(APPEND QARNO_COMMON_FLAGS
    -fsanitize=undefined -fno-sanitize=vptr,alignment -fsanitize-undefined-trap-on-error
    -Wno-array-bounds -g0 -O1 -falign-functions=4)
endif()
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
