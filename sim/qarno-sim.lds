/*
 * The hosted program: the kernel at its board addresses (copied into the
 * simulated RAM at start), the simulation layer above 0xFF200000 where the
 * kernel never maps anything.
 */
OUTPUT_FORMAT("elf32-i386")
OUTPUT_ARCH(i386)
ENTRY(_start)

PHDRS {
	kernel PT_LOAD FLAGS(7);
	sim PT_LOAD FLAGS(7);
}

SECTIONS {
	INCLUDE kernel-sections.lds

	. = 0xff300000;
	__sim_start = .;
	.sim.text : { *libsim.a:*(.text .text.*) } :sim
	.sim.rodata : { *libsim.a:*(.rodata .rodata.*) }
	.sim.data : { *libsim.a:*(.data .data.* .data.rel.ro .data.rel.ro.*) }
	.sim.bss : { *libsim.a:*(.bss .bss.* COMMON) }
	__sim_end = .;

	/DISCARD/ : { *(.comment) *(.note.GNU-stack) *(.eh_frame) *(.note.gnu.property) }
}
