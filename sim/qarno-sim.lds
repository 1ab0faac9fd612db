/*
 * The hosted program: the kernel at its board addresses (copied into the
 * simulated RAM at start), the simulation layer above 0xFF200000 where the
 * kernel never maps anything.
 *
 * The host puts the first run's stack at random up to 8 MB below
 * 0xFFFFE000, and its loader would zero the layer's .bss over whatever is
 * there, arguments included. So only the layer's code and data are loaded;
 * its .bss is mapped by the program once it runs without randomisation and
 * the stack sits at the top (start.cpp).
 */
/* Lowest the loaded part may reach: the lowest random stack less room for arguments. */
SIM_LOADED_LIMIT = 0xff600000;
/* Highest the .bss may reach: the fixed stack's arguments, growth and guard gap stay above. */
SIM_BSS_LIMIT = 0xffe00000;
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
	. = ALIGN(4096);
	__sim_bss_start = .;
	.sim.bss (NOLOAD) : { *libsim.a:*(.bss .bss.* COMMON) } :NONE
	. = ALIGN(4096);
	__sim_end = .;
	ASSERT(__sim_bss_start <= SIM_LOADED_LIMIT,
	       "the simulation layer's code and data reach where the host may put its stack")
	ASSERT(__sim_end <= SIM_BSS_LIMIT,
	       "the simulation layer's .bss leaves the host stack no room: give large model storage a run-time allocation")

	/DISCARD/ : { *(.comment) *(.note.GNU-stack) *(.eh_frame) *(.note.gnu.property) }
}
