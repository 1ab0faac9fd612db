/*
 * The kernel's sections, shared by the image and the hosted program. The
 * hosted program's simulation layer (libsim.a) is kept out: it lives
 * outside the simulated RAM.
 */
	/* The product's firmware loads at 0x80001000; a board may choose another address. */
	. = DEFINED(QARNO_LOAD_ADDR) ? QARNO_LOAD_ADDR : 0x80001000;
	_text = .;
	.text : {
		KEEP(*(.text.head))
		__sched_text_start = .;
		*(.sched.text)
		__sched_text_end = .;
		*(EXCLUDE_FILE(*libsim.a:*) .text EXCLUDE_FILE(*libsim.a:*) .text.*)
		/* User-access fix-ups, gathered after the rest of the text. */
		*(.fixup)
	} :kernel
	_etext = .;

	. = ALIGN(16);
	__ex_table : {
		__start___ex_table = .;
		KEEP(*(__ex_table))
		__stop___ex_table = .;
	}
	.rodata : {
		*(EXCLUDE_FILE(*libsim.a:*) .rodata EXCLUDE_FILE(*libsim.a:*) .rodata.*)
	}
	. = ALIGN(4);
	/* The image's build identifier, for /sys/kernel/notes. */
	.notes : {
		__start_notes = .;
		KEEP(*(.note.gnu.build-id))
		__stop_notes = .;
	}
	. = ALIGN(4);
	/* Export tables, an entry a section named after its symbol, sorted by name; their names. */
	__ksymtab : {
		__start___ksymtab = .;
		KEEP(*(SORT_BY_NAME(__ksymtab.*)))
		__stop___ksymtab = .;
	}
	__ksymtab_gpl : {
		__start___ksymtab_gpl = .;
		KEEP(*(SORT_BY_NAME(__ksymtab_gpl.*)))
		__stop___ksymtab_gpl = .;
	}
	__ksymtab_gpl_future : {
		__start___ksymtab_gpl_future = .;
		KEEP(*(SORT_BY_NAME(__ksymtab_gpl_future.*)))
		__stop___ksymtab_gpl_future = .;
	}
	__ksymtab_strings : { KEEP(*(__ksymtab_strings)) }
	__param : {
		__start___param = .;
		KEEP(*(__param))
		__stop___param = .;
	}
	.ktest : {
		__start_ktest = .;
		KEEP(*(.ktest))
		__stop_ktest = .;
	}
	.init_array : { *(.init_array .init_array.* .ctors .ctors.*) }
	ASSERT(SIZEOF(.init_array) == 0, "global constructors are not allowed in the kernel")

	. = ALIGN(8192);
	_sdata = .;
	.data : {
		*(.data..init_thread_union)
		/* The once-warnings' flags, together so that the test harness can clear them. */
		. = ALIGN(4);
		__start_data_once = .;
		*(.data.once)
		__stop_data_once = .;
		*(EXCLUDE_FILE(*libsim.a:*) .data EXCLUDE_FILE(*libsim.a:*) .data.*)
		*(EXCLUDE_FILE(*libsim.a:*) .data.rel.ro EXCLUDE_FILE(*libsim.a:*) .data.rel.ro.*)
	}
	_edata = .;

	/* Start-up code and data: freed before the first user program runs. */
	. = ALIGN(4096);
	__init_begin = .;
	.init.text : {
		_sinittext = .;
		*(.init.text)
		_einittext = .;
	}
	.init.data : {
		*(.init.data)
		*(.init.rodata)
		. = ALIGN(4);
		__setup_start = .;
		KEEP(*(SORT(.init.setup.*)))
		__setup_end = .;
		/* Within a group, calls are ordered by the position their section name carries. */
		__initcall_start = .;
		KEEP(*(SORT(.initcallearly.init.*)))
		__initcall0_start = .;
		KEEP(*(SORT(.initcall0.init.*)))
		__initcall1_start = .;
		KEEP(*(SORT(.initcall1.init.*)))
		__initcall2_start = .;
		KEEP(*(SORT(.initcall2.init.*)))
		__initcall3_start = .;
		KEEP(*(SORT(.initcall3.init.*)))
		__initcall4_start = .;
		KEEP(*(SORT(.initcall4.init.*)))
		__initcall5_start = .;
		KEEP(*(SORT(.initcall5.init.*)))
		KEEP(*(SORT(.initcallrootfs.init.*)))
		__initcall6_start = .;
		KEEP(*(SORT(.initcall6.init.*)))
		__initcall7_start = .;
		KEEP(*(SORT(.initcall7.init.*)))
		__initcall_end = .;
		__con_initcall_start = .;
		KEEP(*(SORT(.con_initcall.init.*)))
		__con_initcall_end = .;
	}
	. = ALIGN(4096);
	__init_end = .;

	__bss_start = .;
	.bss : {
		*(EXCLUDE_FILE(*libsim.a:*) .bss EXCLUDE_FILE(*libsim.a:*) .bss.*)
		. = ALIGN(4);
	}
	__bss_stop = .;
	. = ALIGN(4096);
	_end = .;
