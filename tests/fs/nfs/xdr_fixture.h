/*
 * One NFS call without a wire: a request slot whose send buffer an
 * encoder fills and whose receive buffer (head, two pages, tail) takes a
 * reply body behind an accepted reply header with an AUTH_NULL verifier,
 * scattered over head, pages and tail as a transport copies it.
 */
#pragma once

#include "tests/fs/nfs/nfs_xdr_vectors.h"
#include <asm/page.h>
#include <net/sunrpc/auth.h>
#include <net/sunrpc/xdr.h>
#include <qarno/gfp.h>
#include <qarno/mm.h>
#include <qarno/slab.h>
#include <qarno/nfs_xdr.h>
#include <qarno/string.h>

namespace nfsxt {

/* XID, REPLY, MSG_ACCEPTED, AUTH_NULL verifier (flavour, length), SUCCESS. */
constexpr unsigned REPLY_HEADER_WORDS = 6;

struct call {
	rpc_auth auth = {};
	rpc_cred cred = {};
	rpc_rqst req = {};
	page *pg[2] = {};
	/* kept off the stack: the board's kernel stack is 8 KiB */
	static constexpr unsigned SND = 2048, RCV = 1024, FLAT = 2 * PAGE_SIZE + SND;
	u8 *snd = static_cast<u8 *>(kmalloc(SND + RCV + FLAT, GFP_KERNEL));
	u8 *rcv = snd ? snd + SND : nullptr;
	u8 *flat = snd ? rcv + RCV : nullptr;

	call()
	{
		auth.au_rslack = 2;
		cred.cr_auth = &auth;
		req.rq_cred = &cred;
		pg[0] = alloc_page(GFP_KERNEL);
		pg[1] = alloc_page(GFP_KERNEL);
		if (ok())
			reset();
	}
	~call()
	{
		if (pg[0])
			__free_page(pg[0]);
		if (pg[1])
			__free_page(pg[1]);
		kfree(snd);
	}
	call(const call &) = delete;
	bool ok() const { return pg[0] && pg[1] && snd; }

	void reset()
	{
		memset(snd, 0, SND + RCV);
		kvec s = { snd, 0 }, r = { rcv, RCV };
		memset(&req.rq_snd_buf, 0, sizeof(req.rq_snd_buf));
		memset(&req.rq_rcv_buf, 0, sizeof(req.rq_rcv_buf));
		req.rq_snd_buf.head = s;
		req.rq_snd_buf.buflen = SND;
		xdr_buf_from_iov(&r, &req.rq_rcv_buf);
		req.rq_rcv_buf.len = 0;
	}

	u8 *page_bytes(unsigned i) { return static_cast<u8 *>(page_address(pg[i])); }

	void encode(const rpc_procedure *proc, void *args)
	{
		xdr_stream xdr;
		xdr_init_encode(&xdr, &req.rq_snd_buf, nullptr);
		proc->p_encode(&req, &xdr, args);
	}

	/* The whole call body (head, pages, tail) equals the named vector. */
	bool sent(const char *name)
	{
		const nfs_xdr_vector *v = nfs_xdr_vector_find(name);
		xdr_buf *b = &req.rq_snd_buf;
		unsigned len = b->head.iov_len + b->page_len + b->tail.iov_len;
		if (!v || len != v->len || len > FLAT || read_bytes_from_xdr_buf(b, 0, flat, len))
			return false;
		return !memcmp(flat, v->bytes, len);
	}

	/*
	 * Decodes bytes [0, cut) of the body (all of them when cut is ~0) as
	 * the reply of proc: header and body go to the head, then the pages
	 * the encoder inlined, then the tail.
	 */
	int reply_bytes(const rpc_procedure *proc, const u8 *body, unsigned len, void *res)
	{
		static u8 whole[REPLY_HEADER_WORDS * 4 + 2 * PAGE_SIZE + 1024];
		if (len + REPLY_HEADER_WORDS * 4 > sizeof(whole))
			return -1000;
		const u32 header[REPLY_HEADER_WORDS] = { 0x1234, 1, 0, 0, 0, 0 };
		for (unsigned i = 0; i < REPLY_HEADER_WORDS; i++)
			reinterpret_cast<__be32 *>(whole)[i] = cpu_to_be32(header[i]);
		memcpy(whole + REPLY_HEADER_WORDS * 4, body, len);
		len += REPLY_HEADER_WORDS * 4;
		xdr_buf *b = &req.rq_rcv_buf;
		unsigned at = 0, n = len < b->head.iov_len ? len : b->head.iov_len;
		memcpy(b->head.iov_base, whole, n);
		at += n;
		for (unsigned off = 0; at < len && off < b->page_len;) {
			unsigned pos = b->page_base + off, chunk = PAGE_SIZE - (pos & (PAGE_SIZE - 1));
			if (chunk > b->page_len - off)
				chunk = b->page_len - off;
			if (chunk > len - at)
				chunk = len - at;
			memcpy(static_cast<u8 *>(page_address(b->pages[pos >> PAGE_SHIFT])) + (pos & (PAGE_SIZE - 1)), whole + at,
			       chunk);
			at += chunk;
			off += chunk;
		}
		n = len - at < b->tail.iov_len ? len - at : b->tail.iov_len;
		memcpy(b->tail.iov_base, whole + at, n);
		at += n;
		b->len = at;
		xdr_stream xdr;
		xdr_init_decode(&xdr, b, reinterpret_cast<__be32 *>(b->head.iov_base) + REPLY_HEADER_WORDS);
		return proc->p_decode(&req, &xdr, res);
	}

	int reply(const rpc_procedure *proc, const char *name, void *res, unsigned cut = ~0u)
	{
		const nfs_xdr_vector *v = nfs_xdr_vector_find(name);
		if (!v)
			return -1001;
		return reply_bytes(proc, v->bytes, cut < v->len ? cut : v->len, res);
	}
};

/* Handles of the vectors: bytes 0-31 and 32-63 (version 2), 0xa0.. for 21 bytes and 0x40.. for 64 (version 3). */
inline nfs_fh handle(u8 first, unsigned size)
{
	nfs_fh fh = {};
	fh.size = (u16)size;
	for (unsigned i = 0; i < size; i++)
		fh.data[i] = (u8)(first + i);
	return fh;
}

inline hashed_name name_of(const char *s) { return { 0, (u32)strlen(s), reinterpret_cast<const unsigned char *>(s) }; }

/* A decode stream over directory entries given in pages, as the readdir cache reads them. */
struct entries {
	page *pg = alloc_page(GFP_KERNEL);
	xdr_buf buf;
	xdr_stream xdr;
	u8 scratch[256];
	entries(const u8 *bytes, unsigned len)
	{
		if (!pg)
			return;
		memcpy(page_address(pg), bytes, len);
		xdr_init_decode_pages(&xdr, &buf, &pg, len);
		xdr_set_scratch_buffer(&xdr, scratch, sizeof(scratch));
	}
	~entries()
	{
		if (pg)
			__free_page(pg);
	}
	entries(const entries &) = delete;
};

} // namespace nfsxt
