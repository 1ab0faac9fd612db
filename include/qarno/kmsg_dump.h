/*
 * Handing the kernel log to registered dumpers when the system fails or
 * goes down. Stand-in (standins/kernel/kmsg_dump.cpp) until the dumpers exist.
 */
#pragma once

enum kmsg_dump_reason {
	KMSG_DUMP_UNDEF,
	KMSG_DUMP_PANIC,
	KMSG_DUMP_OOPS,
	KMSG_DUMP_EMERG,
	KMSG_DUMP_RESTART,
	KMSG_DUMP_HALT,
	KMSG_DUMP_POWEROFF,
};

void kmsg_dump(kmsg_dump_reason reason);
