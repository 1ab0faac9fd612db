/*
 * Sequential text files: a producer prints records into the file's
 * buffer through seq_printf; the operations walk the records.
 */
#pragma once

#include <qarno/compiler.h>
#include <qarno/types.h>

struct seq_file {
	char *buf;
	size_t size;  /* bytes of buf */
	size_t count; /* bytes produced; == size after an overflow */
	loff_t index;
	void *private_data;
};

/* start/next yield the record at *pos or NULL; stop ends a walk; show prints one record. */
struct seq_operations {
	void *(*start)(seq_file *m, loff_t *pos);
	void (*stop)(seq_file *m, void *v);
	void *(*next)(seq_file *m, void *v, loff_t *pos);
	int (*show)(seq_file *m, void *v);
};

/* Appends the formatted text; on overflow marks the buffer full and returns -1. */
int seq_printf(seq_file *m, const char *fmt, ...) __printf(2, 3);
