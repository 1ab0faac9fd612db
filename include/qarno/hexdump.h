/*
 * Hex dumps of buffers for the kernel log, hexadecimal text back to bytes,
 * and byte counts as size texts. None sleeps or allocates.
 */
#pragma once

#include <qarno/types.h>

/* 0-15 for a hexadecimal digit of either case, else -1. */
int hex_to_bin(char ch);
/* count bytes from 2 * count digits, high half first: 0, or -1 at the first bad digit (earlier bytes stay written). */
int hex2bin(u8 *dst, const char *src, size_t count);

/* Prefixes of print_hex_dump's lines. */
enum {
	DUMP_PREFIX_NONE,
	DUMP_PREFIX_ADDRESS,
	DUMP_PREFIX_OFFSET,
};

/*
 * One line of at most rowsize (16 or 32; others mean 16) bytes of buf, in
 * groups of groupsize (1, 2, 4 or 8; 1 when len is not a multiple) bytes
 * read in the processor's byte order, with an ASCII column when ascii is
 * set. The line is cut to linebuflen and NUL-terminated when linebuflen
 * is not 0.
 */
void hex_dump_to_buffer(const void *buf, size_t len, int rowsize, int groupsize, char *linebuf,
			size_t linebuflen, bool ascii);
/* The whole buffer, one printk line per row, each "<level><prefix_str>[address: |offset: ]<line>". */
void print_hex_dump(const char *level, const char *prefix_str, int prefix_type, int rowsize,
		    int groupsize, const void *buf, size_t len, bool ascii);
/* At debug level, rows of 16 single bytes with the ASCII column. */
void print_hex_dump_bytes(const char *prefix_str, int prefix_type, const void *buf, size_t len);

enum string_size_units {
	STRING_UNITS_10, /* 1000: B, kB, MB, ... */
	STRING_UNITS_2,  /* 1024: B, KiB, MiB, ... */
};
/* size with three significant digits (cut, not rounded) and its unit: "1.23 MB". Returns 0. */
int string_get_size(u64 size, string_size_units units, char *buf, size_t len);
