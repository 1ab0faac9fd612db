/*
 * Decoding of .xz streams (LZMA2 filter, CRC32 or no check) with liblzma's
 * stream decoder.
 *
 * Every block the decoder needs, its record and state and the dictionary
 * (the size the stream declares), comes from the caller's allocator, which
 * must return 8-byte aligned memory and outlive the decoder.
 *
 * Modes:
 * - XZ_SINGLE: each xz_dec_run decodes one whole stream from b->in into
 *   b->out and returns XZ_STREAM_END or an error; on an error in_pos and
 *   out_pos are left as they were. Input that ends early is XZ_DATA_ERROR,
 *   output room that runs out is XZ_BUF_ERROR.
 * - XZ_DYNALLOC: any number of calls over buffers the caller refills and
 *   empties; XZ_OK while the stream goes on, XZ_STREAM_END at its end,
 *   XZ_BUF_ERROR when two calls in a row could make no progress. An error
 *   is final: later calls return it again.
 * In both, decoding stops after the stream; bytes after it are not consumed.
 *
 * A stream with a check other than CRC32 or none (xz's default is CRC64) is
 * XZ_OPTIONS_ERROR. Locks: none; a decoder serves one caller at a time.
 */
#pragma once

#include <qarno/types.h>

enum xz_mode : u8 {
	XZ_SINGLE,
	XZ_DYNALLOC,
};

enum xz_ret : u8 {
	XZ_OK,
	XZ_STREAM_END,
	XZ_MEM_ERROR,      /* the allocator failed */
	XZ_MEMLIMIT_ERROR, /* the stream needs more than the decoder's limit */
	XZ_FORMAT_ERROR,   /* not .xz: wrong magic bytes */
	XZ_OPTIONS_ERROR,  /* valid, but uses a filter or check not built in */
	XZ_DATA_ERROR,     /* corrupt (also a failed check) */
	XZ_BUF_ERROR,      /* no progress possible; see the modes */
};

struct xz_buf {
	const u8 *in;
	size_t in_pos; /* advanced by the decoder */
	size_t in_size;
	u8 *out;
	size_t out_pos; /* advanced by the decoder */
	size_t out_size;
};

struct xz_allocator {
	void *(*alloc)(void *opaque, size_t size); /* NULL when out of memory */
	void (*free)(void *opaque, void *ptr);     /* never called with NULL */
	void *opaque;
};

/* No limit on what the decoder may allocate for a stream. */
constexpr u64 XZ_NO_MEMLIMIT = ~u64(0);

struct xz_dec;

/*
 * A decoder that may take up to memlimit bytes from the allocator for a
 * stream (the dictionary included), or NULL when the allocator failed.
 */
xz_dec *xz_dec_init(xz_mode mode, u64 memlimit, const xz_allocator *allocator);
xz_ret xz_dec_run(xz_dec *s, xz_buf *b);
/* Frees everything the decoder allocated; s may be NULL. */
void xz_dec_end(xz_dec *s);
