/* The static user program of the exec tests (tests/emul/prog/exec_prog.c), as built. */
	.section .rodata
	.balign 4
	.globl	exec_prog_start
	.globl	exec_prog_end
exec_prog_start:
	.incbin	"exec_prog.elf"
exec_prog_end:
