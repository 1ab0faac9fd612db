# Objects the tests take apart, made by the cross compiler at build time and
# embedded as arrays (cmake/embed.cmake) in both builds' tests:
# module_reloc_fixture_o, tests/arch/cpu/module_reloc_fixture.c compiled
# as a module would be; exec_prog_elf, tests/emul/prog/exec_prog.c linked
# as a static user program without a C library.
find_program(QARNO_MIPS_CC mipsel-linux-gnu-gcc REQUIRED)

# embedded_test_object(NAME SOURCE OUTPUT ARGS...): SOURCE built into OUTPUT
# with the board's code flags and ARGS, embedded as the array NAME.
function(embedded_test_object name src out)
  set(cpp ${CMAKE_BINARY_DIR}/generated/${name}.cpp)
  add_custom_command(OUTPUT ${cpp}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/generated
    COMMAND ${QARNO_MIPS_CC} -O2 -EL -march=mips32r2 -mno-abicalls -fno-pic -G0 -msoft-float
            -ffreestanding -fno-asynchronous-unwind-tables ${ARGN} -o ${out} ${src}
    COMMAND ${CMAKE_COMMAND} -DNAME=${name} -DIN=${out} -DOUT=${cpp}
            -P ${CMAKE_SOURCE_DIR}/cmake/embed.cmake
    DEPENDS ${src} ${CMAKE_SOURCE_DIR}/cmake/embed.cmake
    COMMENT "Building ${name}"
    VERBATIM)
  set(QARNO_TEST_DATA_SRCS ${QARNO_TEST_DATA_SRCS} ${cpp} PARENT_SCOPE)
endfunction()

embedded_test_object(module_reloc_fixture_o ${CMAKE_SOURCE_DIR}/tests/arch/cpu/module_reloc_fixture.c
  ${CMAKE_BINARY_DIR}/generated/module_reloc_fixture.o -c)
embedded_test_object(exec_prog_elf ${CMAKE_SOURCE_DIR}/tests/emul/prog/exec_prog.c
  ${CMAKE_BINARY_DIR}/generated/exec_prog.elf -nostdlib -static -Wl,-e,__start -Wl,--build-id=none)
