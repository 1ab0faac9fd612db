/*
 * XDR buffers and streams (net/sunrpc/xdr.cpp): one RPC message is an
 * xdr_buf (head, page vector, tail); encoders and decoders walk it through
 * an xdr_stream. Items are 32-bit big-endian words, every item zero-filled
 * to a multiple of four bytes. Also the procedure, version and program
 * tables every RPC program lists its procedures in.
 *
 * No state and no locks: a buffer and its stream belong to one request.
 */
#pragma once

#include <qarno/byteorder.h>
#include <qarno/types.h>
#include <qarno/uio.h>

struct page;
struct rpc_rqst;
struct rpc_program_stats;
struct scatterlist;
struct xdr_stream;

constexpr unsigned XDR_UNIT = 4;
constexpr unsigned XDR_MAX_NETOBJ = 1024;

/* Word count of n bytes, without wrapping for n near 0xFFFFFFFF. */
constexpr u32 XDR_QUADLEN(u32 n) { return n / 4 + ((n & 3) != 0); }
/* n rounded up to a word; callers bound n first (wraps to 0 above 0xFFFFFFFC). */
constexpr u32 xdr_align_size(u32 n) { return (n + 3) & ~3u; }

constexpr __be32 cpu_to_be32(u32 v) { return htonl(v); }
constexpr u32 be32_to_cpu(__be32 v) { return ntohl(v); }

/* A counted byte string pointing into a buffer, or owned by its holder. */
struct xdr_netobj {
	unsigned int len;
	u8 *data;
};

struct xdr_buf {
	kvec head;              /* call or reply header and inline data */
	kvec tail;              /* what follows the page data */
	page **pages;           /* bulk data */
	unsigned int page_base; /* offset of the data from the start of pages[0] */
	unsigned int page_len;  /* bytes of page data */
	unsigned int flags;     /* transport hints (XDRBUF_*), not read here */
	unsigned int buflen;    /* capacity of head room, pages and tail together */
	unsigned int len;       /* bytes held; never above buflen */
};

struct xdr_stream {
	__be32 *p;           /* next word to read or write */
	xdr_buf *buf;
	__be32 *end;         /* end of the stretch p lies in */
	kvec *iov;           /* head or tail segment; null in page data */
	kvec scratch;        /* bounce area for items straddling a stretch */
	page **page_ptr;     /* page of p; null in head or tail */
	unsigned int nwords; /* decode: words of the message not yet consumed */
};

/* A program's procedure encoders and decoders. */
/* xdr_buf.flags: the pages are read into (a reply) or written from (a request). */
constexpr unsigned XDRBUF_READ = 0x1, XDRBUF_WRITE = 0x2;

using kxdreproc_t = void (*)(rpc_rqst *req, xdr_stream *xdr, void *obj);
using kxdrdproc_t = int (*)(rpc_rqst *req, xdr_stream *xdr, void *obj);

struct rpc_procedure {
	u32 p_proc;            /* procedure number */
	kxdreproc_t p_encode;
	kxdrdproc_t p_decode;
	unsigned int p_arglen; /* words of encoded arguments at most, header and credential excluded */
	unsigned int p_replen; /* words of decoded reply at most, reply header and verifier excluded */
	unsigned int p_count;  /* calls made with this entry */
	unsigned int p_timer;  /* 0 the client's fixed timeout; 1-5 the RTT estimator slot */
	u32 p_statidx;         /* row of the per-operation statistics */
	const char *p_name;    /* statistics label */
};

struct rpc_version_record {
	u32 number;
	unsigned int nrprocs;      /* length of procs */
	rpc_procedure *procs;      /* indexed by procedure number; missing numbers all zero */
};

struct rpc_program_record {
	const char *name;              /* e.g. "rpcbind" */
	u32 number;
	unsigned int nrvers;           /* length of version */
	const rpc_version_record **version; /* indexed by version number; missing ones null */
	rpc_program_stats *stats;
	const char *pipe_dir_name;     /* rpc_pipefs directory of its clients; null for none */
};

/* Counted arrays of fixed-size elements (xdr_encode_array2 / xdr_decode_array2). */
struct xdr_array_descriptor;
using xdr_xcode_elem_t = int (*)(xdr_array_descriptor *desc, void *elem);
struct xdr_array_descriptor {
	unsigned int elem_size;     /* bytes */
	unsigned int array_len;     /* elements; written by the decoder */
	unsigned int array_maxlen;
	xdr_xcode_elem_t xcode;     /* per element; may be null */
};

/* Primitive codecs on a raw word pointer; each returns the position after the item. */
__be32 *xdr_encode_opaque_fixed(__be32 *p, const void *ptr, unsigned int nbytes);
__be32 *xdr_encode_opaque(__be32 *p, const void *ptr, unsigned int nbytes);
__be32 *xdr_encode_string(__be32 *p, const char *s);
__be32 *xdr_encode_netobj(__be32 *p, const xdr_netobj *obj);
/* Null when the object is longer than XDR_MAX_NETOBJ. */
__be32 *xdr_decode_netobj(__be32 *p, xdr_netobj *obj);
/* Null when the string is longer than maxlen; the string stays in place. */
__be32 *xdr_decode_string_inplace(__be32 *p, char **sp, unsigned int *lenp, unsigned int maxlen);
inline __be32 *xdr_encode_hyper(__be32 *p, u64 val)
{
	*p++ = cpu_to_be32((u32)(val >> 32));
	*p++ = cpu_to_be32((u32)val);
	return p;
}
inline __be32 *xdr_decode_hyper(__be32 *p, u64 *valp)
{
	*valp = (u64)be32_to_cpu(p[0]) << 32 | be32_to_cpu(p[1]);
	return p + 2;
}

/* Buffer set-up and reshaping. */
void xdr_buf_from_iov(kvec *iov, xdr_buf *buf);
void xdr_inline_pages(xdr_buf *xdr, unsigned int offset, page **pages, unsigned int base, unsigned int len);
void xdr_write_pages(xdr_stream *xdr, page **pages, unsigned int base, unsigned int len);
void xdr_shift_buf(xdr_buf *buf, size_t len);
/* 0, or -1 when buf holds fewer than base + len bytes. */
int xdr_buf_subsegment(xdr_buf *buf, xdr_buf *subbuf, unsigned int base, unsigned int len);
void xdr_buf_trim(xdr_buf *buf, unsigned int len);
void xdr_terminate_string(xdr_buf *buf, u32 len);
/* Bytes of head, pages and tail. */
inline unsigned int xdr_buf_length(const xdr_buf *buf) { return buf->head.iov_len + buf->page_len + buf->tail.iov_len; }

/* Byte ranges of the logical sequence head, pages, tail: 0, or -1 when too few bytes. */
int read_bytes_from_xdr_buf(xdr_buf *buf, unsigned int base, void *obj, unsigned int len);
int write_bytes_to_xdr_buf(xdr_buf *buf, unsigned int base, void *obj, unsigned int len);
int xdr_decode_word(xdr_buf *buf, unsigned int base, u32 *obj);
int xdr_encode_word(xdr_buf *buf, unsigned int base, u32 obj);
/* 0, -EFAULT (bytes missing) or -ENOMEM (no spare capacity to gather a split object). */
int xdr_buf_read_netobj(xdr_buf *buf, xdr_netobj *obj, unsigned int offset);
int xdr_process_buf(xdr_buf *buf, unsigned int offset, unsigned int len,
		    int (*actor)(scatterlist *sg, void *data), void *data);
void _copy_from_pages(char *p, page **pages, size_t pgbase, size_t len);
int xdr_encode_array2(xdr_buf *buf, unsigned int base, xdr_array_descriptor *desc);
int xdr_decode_array2(xdr_buf *buf, unsigned int base, xdr_array_descriptor *desc);

/* Streams. */
void xdr_init_encode(xdr_stream *xdr, xdr_buf *buf, __be32 *p);
/* Null (and nothing changed) when nbytes would pass the end. */
__be32 *xdr_reserve_space(xdr_stream *xdr, size_t nbytes);
void xdr_init_decode(xdr_stream *xdr, xdr_buf *buf, __be32 *p);
void xdr_init_decode_pages(xdr_stream *xdr, xdr_buf *buf, page **pages, unsigned int len);
void xdr_set_scratch_buffer(xdr_stream *xdr, void *buf, size_t buflen);
/* nbytes of the message in one piece, or null when not all there. */
__be32 *xdr_inline_decode(xdr_stream *xdr, size_t nbytes);
unsigned int xdr_stream_pos(const xdr_stream *xdr);
unsigned int xdr_read_pages(xdr_stream *xdr, unsigned int len);
void xdr_enter_page(xdr_stream *xdr, unsigned int len);
