/*
 * Handing the kernel log to registered dumpers when the system fails or
 * goes down: each client's dump operation walks the log with the
 * iterator below, valid only while that operation runs.
 */
#pragma once

#include <qarno/list.h>
#include <qarno/types.h>

enum kmsg_dump_reason {
	KMSG_DUMP_UNDEF,
	KMSG_DUMP_PANIC,
	KMSG_DUMP_OOPS,
	KMSG_DUMP_EMERG,
	KMSG_DUMP_RESTART,
	KMSG_DUMP_HALT,
	KMSG_DUMP_POWEROFF,
};

struct kmsg_dumper {
	list_head list;
	void (*dump)(kmsg_dumper *dumper, kmsg_dump_reason reason);
	kmsg_dump_reason max_reason; /* the highest reason it wants; 0: every one */
	bool active;                 /* its dump operation runs */
	bool registered;

	/* The iterator: from cur to next, in sequence numbers and ring indexes. */
	u32 cur_idx;
	u32 next_idx;
	u64 cur_seq;
	u64 next_seq;
};

/* Reasons above oops reach the clients only with "printk.always_kmsg_dump". */
extern bool always_kmsg_dump;

void kmsg_dump(kmsg_dump_reason reason);
/* 0; -EINVAL without a dump operation, -EBUSY when already registered. */
int kmsg_dump_register(kmsg_dumper *dumper);
/* 0, or -EINVAL when not registered; no dump runs on it after the return. */
int kmsg_dump_unregister(kmsg_dumper *dumper);

/*
 * The next record as a line (with "<n>" when syslog) into line; false at
 * the end or outside a dump. *len (when not null) the length, 0 when false.
 * The _nolock form is for callers that already mask interrupts.
 */
bool kmsg_dump_get_line(kmsg_dumper *dumper, bool syslog, char *line, size_t size, size_t *len);
bool kmsg_dump_get_line_nolock(kmsg_dumper *dumper, bool syslog, char *line, size_t size, size_t *len);
/*
 * The newest records before the iterator's end that fit into buf, oldest
 * first; the end moves back to the first of them, so that repeated calls
 * walk back through the log. False when nothing is left.
 */
bool kmsg_dump_get_buffer(kmsg_dumper *dumper, bool syslog, char *buf, size_t size, size_t *len);
/* Restarts the iterator from the clear position to the current end. */
void kmsg_dump_rewind(kmsg_dumper *dumper);
void kmsg_dump_rewind_nolock(kmsg_dumper *dumper);
