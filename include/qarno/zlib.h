/*
 * zlib's deflate and inflate engines over caller-supplied work areas.
 *
 * The caller allocates the work area (zlib_deflate_workspacesize or
 * zlib_inflate_workspacesize bytes, 8-byte aligned; it need not be zeroed),
 * stores it in `workspace` and calls an Init; the engine keeps all of its
 * state there and never allocates. The area belongs to the stream until the
 * matching End. The in/out fields work as in zlib: the engine advances
 * next_in/next_out and lowers avail_in/avail_out.
 *
 * Supported: zlib-wrapped streams (windowBits 8..15) and raw deflate
 * streams (-15..-8; raw deflate refuses -8); no gzip wrapper (windowBits
 * + 16), which callers parse themselves. Results are zlib's codes below.
 *
 * Locks: none; a stream serves one caller at a time.
 */
#pragma once

#include <qarno/types.h>

/* Values and spelling are zlib's own (lib/zlib.cpp sees both definitions). */
#define Z_NO_FLUSH      0
#define Z_PARTIAL_FLUSH 1
#define Z_SYNC_FLUSH    2
#define Z_FULL_FLUSH    3
#define Z_FINISH        4
#define Z_BLOCK         5
#define Z_TREES         6

#define Z_OK            0
#define Z_STREAM_END    1
#define Z_NEED_DICT     2
#define Z_ERRNO        (-1)
#define Z_STREAM_ERROR (-2)
#define Z_DATA_ERROR   (-3)
#define Z_MEM_ERROR    (-4)
#define Z_BUF_ERROR    (-5)
#define Z_VERSION_ERROR (-6)

#define Z_NO_COMPRESSION         0
#define Z_BEST_SPEED             1
#define Z_BEST_COMPRESSION       9
#define Z_DEFAULT_COMPRESSION  (-1)

#define Z_FILTERED            1
#define Z_HUFFMAN_ONLY        2
#define Z_RLE                 3
#define Z_FIXED               4
#define Z_DEFAULT_STRATEGY    0

#define Z_DEFLATED   8

#define MAX_WBITS   15
#define MAX_MEM_LEVEL 9
#define DEF_MEM_LEVEL 8

struct zlib_stream {
	const u8 *next_in;       /* next input byte */
	unsigned avail_in;       /* bytes available at next_in */
	unsigned long total_in;  /* input consumed since the last Init or Reset */
	u8 *next_out;            /* next output byte goes here */
	unsigned avail_out;      /* room left at next_out */
	unsigned long total_out; /* output produced since the last Init or Reset */
	const char *msg;         /* last error message, or NULL */
	void *workspace;         /* caller's work area; set before Init */
	int data_type;           /* deflate: text or binary guess; inflate: decoder state */
	unsigned long adler;     /* Adler-32 of the data so far (zlib-wrapped streams) */
};

/*
 * Work-area sizes. windowBits and memLevel are those later given to
 * zlib_deflateInit2 (a negative windowBits, for raw streams, takes the
 * size of its absolute value). Inflate's size covers any windowBits.
 */
int zlib_deflate_workspacesize(int windowBits, int memLevel);
int zlib_inflate_workspacesize();

/* Deflate: level -1 (default) or 0..9, method Z_DEFLATED, memLevel 1..9. */
int zlib_deflateInit2(zlib_stream *strm, int level, int method, int windowBits, int memLevel,
		      int strategy);
int zlib_deflateReset(zlib_stream *strm);
int zlib_deflate(zlib_stream *strm, int flush);
int zlib_deflateEnd(zlib_stream *strm);

int zlib_inflateInit2(zlib_stream *strm, int windowBits);
int zlib_inflateReset(zlib_stream *strm);
int zlib_inflate(zlib_stream *strm, int flush);
int zlib_inflateEnd(zlib_stream *strm);
