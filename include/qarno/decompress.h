/*
 * Start-up decompressors for the initial RAM filesystem: recognising a
 * compressed archive and decompressing one gzip member or one xz stream.
 * All of it lives in the start-up section.
 *
 * A decompressor takes the input in (in_len bytes), or, with in NULL, reads
 * all of it through fill(buffer, size), which returns the bytes it stored
 * or a negative value; fill may be NULL. Output goes to flush(buffer, size),
 * which returns the bytes it accepted, or, with flush NULL, straight into
 * out, which must be large enough. *in_used (when not NULL) gets the input
 * consumed; error(message) hears of every failure. Result 0, or -1.
 */
#pragma once

#include <qarno/types.h>

typedef int decompress_fn(u8 *in, long in_len, long (*fill)(void *, unsigned long),
			  long (*flush)(void *, unsigned long), u8 *out, long *in_used,
			  void (*error)(const char *message));

/*
 * The decompressor for the format the first two bytes name, or NULL (also
 * for a format recognised by name only); *name (when name is not NULL)
 * gets the format's name, NULL for an unknown one, and is left alone when
 * len is below 2.
 */
decompress_fn *decompress_method(const u8 *in, long len, const char **name);

decompress_fn gunzip;
decompress_fn unxz;

/* The fill of a caller that has none: there is never more input. */
long nofill(void *buffer, unsigned long size);
