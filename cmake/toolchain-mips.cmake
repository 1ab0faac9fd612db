# The kernel images: little-endian MIPS32r2, soft-float, no PIC, no small data.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR mips)
set(CMAKE_C_COMPILER mipsel-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER mipsel-linux-gnu-g++)
set(CMAKE_ASM_COMPILER mipsel-linux-gnu-gcc)
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
set(QARNO_BUILD mips)
set(QARNO_ARCH_FLAGS -march=mips32r2 -EL -mno-abicalls -fno-pic -G0 -msoft-float)
