# Objects the tests take apart, made by the cross compiler at build time and
# embedded as arrays (cmake/embed.cmake) in both builds' tests:
# module_reloc_fixture_o, tests/arch/cpu/module_reloc_fixture.c compiled
# as a module would be.
find_program(QARNO_MIPS_CC mipsel-linux-gnu-gcc REQUIRED)
set(fixture_c ${CMAKE_SOURCE_DIR}/tests/arch/cpu/module_reloc_fixture.c)
set(fixture_o ${CMAKE_BINARY_DIR}/generated/module_reloc_fixture.o)
set(fixture_cpp ${CMAKE_BINARY_DIR}/generated/module_reloc_fixture.cpp)
add_custom_command(OUTPUT ${fixture_cpp}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/generated
  COMMAND ${QARNO_MIPS_CC} -c -O2 -EL -march=mips32r2 -mno-abicalls -fno-pic -G0 -msoft-float
          -ffreestanding -fno-asynchronous-unwind-tables -o ${fixture_o} ${fixture_c}
  COMMAND ${CMAKE_COMMAND} -DNAME=module_reloc_fixture_o -DIN=${fixture_o} -DOUT=${fixture_cpp}
          -P ${CMAKE_SOURCE_DIR}/cmake/embed.cmake
  DEPENDS ${fixture_c} ${CMAKE_SOURCE_DIR}/cmake/embed.cmake
  COMMENT "Compiling the module relocation fixture"
  VERBATIM)
list(APPEND QARNO_TEST_DATA_SRCS ${fixture_cpp})
