/*
 * The CD-ROM test image, made at build time by the host's xorriso
 * (tests/vectors/sr-iso): ISO 9660 with a Joliet tree (its 2048-byte blocks
 * that are not all zero), its files, and the block where xorriso put
 * each file's data.
 */
#pragma once

#include <qarno/types.h>

struct sr_iso_file {
	const char *name;
	unsigned lba;
	const u8 *data;
	unsigned size;
};

struct sr_iso {
	unsigned size;
	const unsigned *used; /* blocks not all zero, ascending */
	unsigned nr_used;
	const u8 *data;       /* their contents, one after another */
	const sr_iso_file *files;
	int nr_files;
};

extern const sr_iso sr_disc;

/* The whole image into buf (size bytes). */
inline void sr_iso_image(u8 *buf)
{
	for (unsigned i = 0; i < sr_disc.size; i++)
		buf[i] = 0;
	for (unsigned i = 0; i < sr_disc.nr_used; i++)
		for (unsigned j = 0; j < 2048; j++)
			buf[sr_disc.used[i] * 2048 + j] = sr_disc.data[i * 2048 + j];
}
