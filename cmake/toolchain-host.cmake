# The hosted test kernel: one static 32-bit x86 program.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_C_COMPILER gcc)
set(CMAKE_CXX_COMPILER g++)
set(CMAKE_ASM_COMPILER gcc)
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
set(QARNO_BUILD host)
set(QARNO_ARCH_FLAGS -m32 -malign-double -mgeneral-regs-only -fno-pie -fcf-protection=none)
