/*
 * The CD-ROM test image, made at build time by the host's xorriso
 * (scripts/sr-iso): ISO 9660 with a Joliet tree, its files, and the
 * block where xorriso put each file's data.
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
	const u8 *image;
	unsigned size;
	const sr_iso_file *files;
	int nr_files;
};

extern const sr_iso sr_disc;
