/*
 * The lock manager's codecs without a wire: a client call's send buffer
 * an encoder fills, a reply body a decoder reads, and a request's first
 * segment with the reply page behind it for the server's decoders and
 * encoders. Bytes are compared with the vectors of tests/vectors/nlm-xdr-vectors.
 */
#pragma once

#include "tests/fs/lockd/nlm_xdr_vectors.h"
#include <net/sunrpc/svc.h>
#include <net/sunrpc/xdr.h>
#include <qarno/ktest.h>
#include <qarno/lockd.h>
#include <qarno/string.h>

namespace nlmxt {

/* The client's lock: owner 7 of node "settop1" on a 40-byte handle (or the 21-byte one of version 4). */
inline void client_lock(nlm_args *a, bool v4, loff_t start, loff_t end, int type)
{
	static char caller[] = "settop1";
	static u8 oh[] = "7@settop1";
	memset(a, 0, sizeof(*a));
	a->cookie.len = 4;
	memcpy(a->cookie.data, "\x35\x12\x00\x00", 4);
	a->lock.caller = caller;
	a->lock.len = 7;
	if (v4) {
		a->lock.fh.size = 21;
		for (unsigned i = 0; i < 21; i++)
			a->lock.fh.data[i] = (u8)(0x40 + i);
	} else {
		a->lock.fh.size = 40;
		for (unsigned i = 0; i < 40; i++)
			a->lock.fh.data[i] = (u8)(0xa0 + i);
	}
	a->lock.oh.data = oh;
	a->lock.oh.len = 9;
	a->lock.svid = 7;
	a->lock.fl.fl_start = start;
	a->lock.fl.fl_end = end;
	a->lock.fl.fl_type = (u8)type;
}

/* The call body an encoder writes, compared with the named vector. */
inline bool encodes(kxdreproc_t enc, void *args, const char *name)
{
	alignas(4) static u8 buf[2048];
	memset(buf, 0xee, sizeof(buf));
	rpc_rqst req = {};
	req.rq_snd_buf.head = { buf, 0 };
	req.rq_snd_buf.buflen = sizeof(buf);
	xdr_stream xdr;
	xdr_init_encode(&xdr, &req.rq_snd_buf, nullptr);
	enc(&req, &xdr, args);
	const nlm_xdr_vector *v = nlm_xdr_vector_find(name);
	if (!v)
		return false;
	KT_EXPECT_EQ(req.rq_snd_buf.head.iov_len, (size_t)v->len);
	return req.rq_snd_buf.head.iov_len == v->len && kt_check_mem(__FILE__, __LINE__, name, "vector", buf, v->bytes, v->len);
}

/* A reply body (the named vector) decoded. */
inline int decodes(kxdrdproc_t dec, const char *name, void *res)
{
	alignas(4) static u8 buf[2048];
	const nlm_xdr_vector *v = nlm_xdr_vector_find(name);
	if (!v || v->len > sizeof(buf))
		return -1000;
	memcpy(buf, v->bytes, v->len);
	kvec iov = { buf, v->len };
	xdr_buf xb;
	xdr_buf_from_iov(&iov, &xb);
	rpc_rqst req = {};
	xdr_stream xdr;
	xdr_init_decode(&xdr, &xb, nullptr);
	return dec(&req, &xdr, res);
}

/* A request whose first segment holds the named vector; the reply page behind it. */
struct request {
	alignas(4) u8 arg[2048];
	alignas(4) u8 res[4096 + 64];
	svc_rqst rq;

	void load(const char *name)
	{
		const nlm_xdr_vector *v = nlm_xdr_vector_find(name);
		memset(&rq, 0, sizeof(rq));
		memset(arg, 0xee, sizeof(arg));
		unsigned len = v && v->len <= sizeof(arg) ? v->len : 0;
		if (v)
			memcpy(arg, v->bytes, len);
		rq.rq_arg.head = { arg, len };
		rq.rq_res.head = { res, 0 };
	}
	int decode(int (*dec)(svc_rqst *, __be32 *, void *), const char *name, void *args)
	{
		load(name);
		return dec(&rq, reinterpret_cast<__be32 *>(arg), args);
	}
	/* The reply an encoder writes at the start of the page, compared with the named vector. */
	bool encodes(int (*enc)(svc_rqst *, __be32 *, void *), void *result, const char *name)
	{
		memset(&rq, 0, sizeof(rq));
		memset(res, 0xee, sizeof(res));
		rq.rq_res.head = { res, 0 };
		if (!enc(&rq, reinterpret_cast<__be32 *>(res), result))
			return false;
		const nlm_xdr_vector *v = nlm_xdr_vector_find(name);
		if (!v)
			return false;
		KT_EXPECT_EQ(rq.rq_res.head.iov_len, (size_t)v->len);
		return rq.rq_res.head.iov_len == v->len &&
		       kt_check_mem(__FILE__, __LINE__, name, "vector", res, v->bytes, v->len);
	}
};
inline request req;

} // namespace nlmxt
