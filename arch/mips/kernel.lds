/* The kernel image of both boards, linked in kernel segment 0 above the vectors. */
OUTPUT_ARCH(mips)
ENTRY(__kernel_entry)

PHDRS {
	kernel PT_LOAD FLAGS(7);
}

SECTIONS {
	INCLUDE kernel-sections.lds

	/DISCARD/ : { *(.pdr) *(.comment) *(.note.GNU-stack) *(.eh_frame) *(.gnu.attributes) *(.reginfo) *(.MIPS.options) *(.MIPS.abiflags) }
}
