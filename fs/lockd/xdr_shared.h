/*
 * The record layouts of the lock manager's wire format, shared by versions
 * 1 and 3 (xdr.cpp) and version 4 (xdr4.cpp): each version gives its
 * handle and range codecs and its status limit as a traits record, the
 * layouts around them are written once here.
 *
 * Client side: encoders fill an xdr_stream sized by the procedure's
 * argument words; decoders read the reply through the stream, which never
 * reads past what arrived. Server side: decoders walk the request's first
 * segment with a cursor that refuses any item reaching past the received
 * bytes before it is read.
 */
#pragma once

#include <net/sunrpc/svc.h>
#include <net/sunrpc/xdr.h>
#include <qarno/bug.h>
#include <qarno/errno.h>
#include <qarno/lockd.h>
#include <qarno/sched.h>
#include <qarno/string.h>

namespace nlmxdr {

/* ---- Client side ---- */

/* Space is sized by the procedure's argument words: none left is a bug, not input. */
inline __be32 *reserve(xdr_stream *xdr, size_t nbytes)
{
	__be32 *p = xdr_reserve_space(xdr, nbytes);
	BUG_ON(!p);
	return p;
}

inline void encode_u32(xdr_stream *xdr, u32 v) { *reserve(xdr, 4) = cpu_to_be32(v); }
inline void encode_bool(xdr_stream *xdr, bool v) { encode_u32(xdr, v ? 1 : 0); }
inline void encode_opaque(xdr_stream *xdr, const void *data, u32 len)
{
	xdr_encode_opaque(reserve(xdr, 4 + xdr_align_size(len)), data, len);
}
inline void encode_cookie(xdr_stream *xdr, const nlm_cookie_record *c) { encode_opaque(xdr, c->data, c->len); }

inline int decode_u32(xdr_stream *xdr, u32 *v)
{
	__be32 *p = xdr_inline_decode(xdr, 4);
	if (!p)
		return -EIO;
	*v = be32_to_cpu(*p);
	return 0;
}

/* A cookie of 0 bytes stands for 4 zero bytes. */
inline int decode_cookie(xdr_stream *xdr, nlm_cookie_record *c)
{
	u32 len;
	if (decode_u32(xdr, &len) || len > NLM_MAXCOOKIELEN)
		return -EIO;
	if (!len) {
		c->len = 4;
		memset(c->data, 0, 4);
		return 0;
	}
	__be32 *p = xdr_inline_decode(xdr, len);
	if (!p)
		return -EIO;
	c->len = len;
	memcpy(c->data, p, len);
	return 0;
}

/* The owner handle points into the reply. */
inline int decode_netobj(xdr_stream *xdr, xdr_netobj *obj)
{
	u32 len;
	if (decode_u32(xdr, &len) || len > XDR_MAX_NETOBJ)
		return -EIO;
	__be32 *p = xdr_inline_decode(xdr, len);
	if (!p)
		return -EIO;
	obj->len = len;
	obj->data = reinterpret_cast<u8 *>(p);
	return 0;
}

/* Client or server encoding of a lock's range: clamp to the version's signed limit, length 0 to the end. */
template <typename T>
inline T clamp_range(loff_t x, T limit)
{
	if (x >= (loff_t)limit)
		return limit;
	if (x <= -(loff_t)limit)
		return (T)(-(loff_t)limit);
	return (T)x;
}
template <typename T>
inline void range_to_wire(const file_lock *fl, T limit, T *offset, T *len)
{
	*offset = clamp_range<T>(fl->fl_start, limit);
	if (fl->fl_end == OFFSET_MAX)
		*len = 0;
	else
		*len = clamp_range<T>((loff_t)((u64)fl->fl_end - (u64)fl->fl_start + 1), limit);
}

inline void encode_lock(xdr_stream *xdr, const nlm_lock *lock, void (*fh)(xdr_stream *, const nfs_fh *),
			void (*range)(xdr_stream *, const file_lock *))
{
	encode_opaque(xdr, lock->caller, lock->len);
	fh(xdr, &lock->fh);
	encode_opaque(xdr, lock->oh.data, lock->oh.len);
	encode_u32(xdr, lock->svid);
	range(xdr, &lock->fl);
}

template <typename V>
struct client {
	static void testargs(rpc_rqst *, xdr_stream *xdr, void *data)
	{
		const nlm_args *a = static_cast<const nlm_args *>(data);
		encode_cookie(xdr, &a->cookie);
		encode_bool(xdr, a->lock.fl.fl_type == F_WRLCK);
		encode_lock(xdr, &a->lock, V::encode_fh, V::encode_range);
	}
	static void lockargs(rpc_rqst *, xdr_stream *xdr, void *data)
	{
		const nlm_args *a = static_cast<const nlm_args *>(data);
		encode_cookie(xdr, &a->cookie);
		encode_bool(xdr, a->block);
		encode_bool(xdr, a->lock.fl.fl_type == F_WRLCK);
		encode_lock(xdr, &a->lock, V::encode_fh, V::encode_range);
		encode_bool(xdr, a->reclaim);
		encode_u32(xdr, a->state);
	}
	static void cancargs(rpc_rqst *, xdr_stream *xdr, void *data)
	{
		const nlm_args *a = static_cast<const nlm_args *>(data);
		encode_cookie(xdr, &a->cookie);
		encode_bool(xdr, a->block);
		encode_bool(xdr, a->lock.fl.fl_type == F_WRLCK);
		encode_lock(xdr, &a->lock, V::encode_fh, V::encode_range);
	}
	static void unlockargs(rpc_rqst *, xdr_stream *xdr, void *data)
	{
		const nlm_args *a = static_cast<const nlm_args *>(data);
		encode_cookie(xdr, &a->cookie);
		encode_lock(xdr, &a->lock, V::encode_fh, V::encode_range);
	}
	static void res(rpc_rqst *, xdr_stream *xdr, void *data)
	{
		const nlm_res *r = static_cast<const nlm_res *>(data);
		encode_cookie(xdr, &r->cookie);
		*reserve(xdr, 4) = r->status;
	}
	static void testres(rpc_rqst *, xdr_stream *xdr, void *data)
	{
		const nlm_res *r = static_cast<const nlm_res *>(data);
		encode_cookie(xdr, &r->cookie);
		*reserve(xdr, 4) = r->status;
		if (r->status != nlm_lck_denied)
			return;
		encode_bool(xdr, r->lock.fl.fl_type == F_WRLCK);
		encode_u32(xdr, r->lock.svid);
		encode_opaque(xdr, r->lock.oh.data, r->lock.oh.len);
		V::encode_range(xdr, &r->lock.fl);
	}

	static int decode_status(xdr_stream *xdr, __be32 *status)
	{
		__be32 *p = xdr_inline_decode(xdr, 4);
		if (!p || be32_to_cpu(*p) > V::max_status)
			return -EIO;
		*status = *p;
		return 0;
	}
	static int dec_res(rpc_rqst *, xdr_stream *xdr, void *data)
	{
		nlm_res *r = static_cast<nlm_res *>(data);
		if (decode_cookie(xdr, &r->cookie))
			return -EIO;
		return decode_status(xdr, &r->status);
	}
	/* A denied TEST names the holder; other statuses leave the result's lock alone. */
	static int dec_testres(rpc_rqst *, xdr_stream *xdr, void *data)
	{
		nlm_res *r = static_cast<nlm_res *>(data);
		if (decode_cookie(xdr, &r->cookie) || decode_status(xdr, &r->status))
			return -EIO;
		if (r->status != nlm_lck_denied)
			return 0;
		u32 exclusive, svid;
		xdr_netobj oh;
		if (decode_u32(xdr, &exclusive) || decode_u32(xdr, &svid) || decode_netobj(xdr, &oh))
			return -EIO;
		file_lock *fl = &r->lock.fl;
		loff_t start, end;
		if (V::decode_holder_range(xdr, &start, &end))
			return -EIO;
		locks_init_lock(fl);
		r->lock.svid = svid;
		r->lock.oh = oh;
		fl->fl_pid = svid;
		fl->fl_flags = FLK_POSIX;
		fl->fl_type = exclusive ? F_WRLCK : F_RDLCK;
		fl->fl_start = start;
		fl->fl_end = end;
		return 0;
	}
};

/* ---- Server side ---- */

/* The unread part of a request's first segment. */
struct cursor {
	__be32 *p;
	const char *end;

	cursor(svc_rqst *rqstp, __be32 *start)
		: p(start), end(static_cast<const char *>(rqstp->rq_arg.head.iov_base) + rqstp->rq_arg.head.iov_len)
	{
	}
	/* n words, or null (and nothing consumed) when they are not all there. */
	__be32 *take(u32 nwords)
	{
		if ((const char *)p > end || nwords > (u32)(end - (const char *)p) / 4)
			return nullptr;
		__be32 *q = p;
		p += nwords;
		return q;
	}
	bool u32_(u32 *v)
	{
		__be32 *q = take(1);
		if (!q)
			return false;
		*v = be32_to_cpu(*q);
		return true;
	}
	/* Bytes of an opaque or string of at most max bytes, left in place. */
	bool opaque(u8 **data, u32 *len, u32 max)
	{
		u32 n;
		if (!u32_(&n) || n > max)
			return false;
		__be32 *q = take(XDR_QUADLEN(n));
		if (!q)
			return false;
		*data = reinterpret_cast<u8 *>(q);
		*len = n;
		return true;
	}
	bool cookie(nlm_cookie_record *c)
	{
		u8 *data;
		u32 len;
		if (!opaque(&data, &len, NLM_MAXCOOKIELEN))
			return false;
		if (!len) {
			c->len = 4;
			memset(c->data, 0, 4);
		} else {
			c->len = len;
			memcpy(c->data, data, len);
		}
		return true;
	}
	bool string(char **s, unsigned *len, u32 max)
	{
		u8 *data;
		u32 n;
		if (!opaque(&data, &n, max))
			return false;
		*s = reinterpret_cast<char *>(data);
		*len = n;
		return true;
	}
};

/* The reply ends at p: its first segment is what was encoded, at most a page. */
inline int reply_ends_at(svc_rqst *rqstp, __be32 *p)
{
	kvec *iov = &rqstp->rq_res.head;
	iov->iov_len = (char *)p - (char *)iov->iov_base;
	return iov->iov_len <= 4096;
}

inline __be32 *put_u32(__be32 *p, u32 v)
{
	*p = cpu_to_be32(v);
	return p + 1;
}
inline __be32 *put_cookie(__be32 *p, const nlm_cookie_record *c) { return xdr_encode_opaque(p, c->data, c->len); }

template <typename V>
struct server {
	/* caller name, fh, oh, svid, range: a POSIX read lock of the lockd thread's files until told otherwise */
	static bool lock(cursor &c, nlm_lock *lock)
	{
		u32 svid;
		if (!c.string(&lock->caller, &lock->len, NLM_MAXSTRLEN) || !V::decode_fh(c, &lock->fh) ||
		    !c.opaque(&lock->oh.data, &lock->oh.len, XDR_MAX_NETOBJ) || !c.u32_(&svid))
			return false;
		file_lock *fl = &lock->fl;
		locks_init_lock(fl);
		loff_t start, end;
		if (!V::decode_range(c, &start, &end))
			return false;
		lock->svid = svid;
		fl->fl_owner = current->files;
		fl->fl_pid = svid;
		fl->fl_flags = FLK_POSIX;
		fl->fl_type = F_RDLCK;
		fl->fl_start = start;
		fl->fl_end = end;
		return true;
	}

	static int testargs(svc_rqst *rqstp, __be32 *p, void *data)
	{
		nlm_args *a = static_cast<nlm_args *>(data);
		cursor c(rqstp, p);
		u32 exclusive;
		if (!c.cookie(&a->cookie) || !c.u32_(&exclusive) || !lock(c, &a->lock))
			return 0;
		if (exclusive)
			a->lock.fl.fl_type = F_WRLCK;
		return 1;
	}
	static int lockargs(svc_rqst *rqstp, __be32 *p, void *data)
	{
		nlm_args *a = static_cast<nlm_args *>(data);
		cursor c(rqstp, p);
		u32 exclusive;
		if (!c.cookie(&a->cookie) || !c.u32_(&a->block) || !c.u32_(&exclusive) || !lock(c, &a->lock) ||
		    !c.u32_(&a->reclaim) || !c.u32_(&a->state))
			return 0;
		if (exclusive)
			a->lock.fl.fl_type = F_WRLCK;
		a->monitor = 1;
		return 1;
	}
	static int cancargs(svc_rqst *rqstp, __be32 *p, void *data)
	{
		nlm_args *a = static_cast<nlm_args *>(data);
		cursor c(rqstp, p);
		u32 exclusive;
		if (!c.cookie(&a->cookie) || !c.u32_(&a->block) || !c.u32_(&exclusive) || !lock(c, &a->lock))
			return 0;
		if (exclusive)
			a->lock.fl.fl_type = F_WRLCK;
		return 1;
	}
	static int unlockargs(svc_rqst *rqstp, __be32 *p, void *data)
	{
		nlm_args *a = static_cast<nlm_args *>(data);
		cursor c(rqstp, p);
		if (!c.cookie(&a->cookie) || !lock(c, &a->lock))
			return 0;
		a->lock.fl.fl_type = F_UNLCK;
		return 1;
	}
	/* The trailing reclaim word is not read: a request without it is still whole. */
	static int shareargs(svc_rqst *rqstp, __be32 *p, void *data)
	{
		nlm_args *a = static_cast<nlm_args *>(data);
		nlm_lock *lock = &a->lock;
		cursor c(rqstp, p);
		memset(lock, 0, sizeof(*lock));
		locks_init_lock(&lock->fl);
		lock->svid = ~0u;
		lock->fl.fl_pid = ~0u;
		if (!c.cookie(&a->cookie) || !c.string(&lock->caller, &lock->len, NLM_MAXSTRLEN) ||
		    !V::decode_fh(c, &lock->fh) || !c.opaque(&lock->oh.data, &lock->oh.len, XDR_MAX_NETOBJ) ||
		    !c.u32_(&a->fsm_mode) || !c.u32_(&a->fsm_access))
			return 0;
		return 1;
	}
	static int notify(svc_rqst *rqstp, __be32 *p, void *data)
	{
		nlm_args *a = static_cast<nlm_args *>(data);
		cursor c(rqstp, p);
		return c.string(&a->lock.caller, &a->lock.len, NLM_MAXSTRLEN) && c.u32_(&a->state);
	}
	static int reboot(svc_rqst *rqstp, __be32 *p, void *data)
	{
		nlm_reboot *r = static_cast<nlm_reboot *>(data);
		cursor c(rqstp, p);
		if (!c.string(&r->mon, &r->len, NLM_MAXSTRLEN) || !c.u32_(&r->state))
			return 0;
		__be32 *priv = c.take(SM_PRIV_SIZE / 4);
		if (!priv)
			return 0;
		memcpy(r->priv.data, priv, SM_PRIV_SIZE);
		return 1;
	}
	static int res(svc_rqst *rqstp, __be32 *p, void *data)
	{
		nlm_res *r = static_cast<nlm_res *>(data);
		cursor c(rqstp, p);
		if (!c.cookie(&r->cookie))
			return 0;
		__be32 *q = c.take(1);
		if (!q)
			return 0;
		r->status = *q;
		return 1;
	}
	static int void_args(svc_rqst *rqstp, __be32 *p, void *)
	{
		cursor c(rqstp, p);
		return c.take(0) != nullptr;
	}

	static int enc_testres(svc_rqst *rqstp, __be32 *p, void *data)
	{
		const nlm_res *r = static_cast<const nlm_res *>(data);
		p = put_cookie(p, &r->cookie);
		*p++ = r->status;
		if (r->status == nlm_lck_denied) {
			const nlm_lock *lock = &r->lock;
			p = put_u32(p, lock->fl.fl_type == F_WRLCK);
			p = put_u32(p, lock->svid);
			p = xdr_encode_opaque(p, lock->oh.data, lock->oh.len);
			p = V::put_range(p, &lock->fl);
		}
		return reply_ends_at(rqstp, p);
	}
	static int enc_res(svc_rqst *rqstp, __be32 *p, void *data)
	{
		const nlm_res *r = static_cast<const nlm_res *>(data);
		p = put_cookie(p, &r->cookie);
		*p++ = r->status;
		return reply_ends_at(rqstp, p);
	}
	static int enc_shareres(svc_rqst *rqstp, __be32 *p, void *data)
	{
		const nlm_res *r = static_cast<const nlm_res *>(data);
		p = put_cookie(p, &r->cookie);
		*p++ = r->status;
		p = put_u32(p, 0); /* sequence */
		return reply_ends_at(rqstp, p);
	}
	static int enc_void(svc_rqst *rqstp, __be32 *p, void *) { return reply_ends_at(rqstp, p); }
};

/* Words reserved for a procedure's arguments and reply; caller names and owners as the client makes them. */
constexpr unsigned cookie_sz = 1 + NLM_MAXCOOKIELEN / 4, caller_sz = 1 + NLMCLNT_OHSIZE / 4,
		   owner_sz = 1 + NLMCLNT_OHSIZE / 4, request_owner_sz = 1 + XDR_MAX_NETOBJ / 4;

#define NLM_PROC(ver, num, name, enc, dec, argw, repw)                                                          \
	{                                                                                                        \
		.p_proc = num, .p_encode = enc, .p_decode = dec, .p_arglen = argw, .p_replen = repw, .p_count = 0, \
		.p_timer = 0, .p_statidx = num, .p_name = name,                                                   \
	}

/*
 * The client table of one version: 16 entries by procedure number, entry 0 empty. GRANTED and
 * GRANTED_MSG are the server's callbacks: they carry the waiter's owner and handle as its request gave them.
 */
#define NLM_PROCEDURES(V, testargs_sz, lockargs_sz, cancargs_sz, unlockargs_sz, res_sz, testres_sz, granted_sz)   \
	{                                                                                                          \
		{},                                                                                                \
		NLM_PROC(V, 1, "TEST", nlmxdr::client<V>::testargs, nlmxdr::client<V>::dec_testres, testargs_sz,   \
			 testres_sz),                                                                              \
		NLM_PROC(V, 2, "LOCK", nlmxdr::client<V>::lockargs, nlmxdr::client<V>::dec_res, lockargs_sz,       \
			 res_sz),                                                                                  \
		NLM_PROC(V, 3, "CANCEL", nlmxdr::client<V>::cancargs, nlmxdr::client<V>::dec_res, cancargs_sz,     \
			 res_sz),                                                                                  \
		NLM_PROC(V, 4, "UNLOCK", nlmxdr::client<V>::unlockargs, nlmxdr::client<V>::dec_res, unlockargs_sz, \
			 res_sz),                                                                                  \
		NLM_PROC(V, 5, "GRANTED", nlmxdr::client<V>::testargs, nlmxdr::client<V>::dec_res, granted_sz,     \
			 res_sz),                                                                                  \
		NLM_PROC(V, 6, "TEST_MSG", nlmxdr::client<V>::testargs, nullptr, testargs_sz, 0),                  \
		NLM_PROC(V, 7, "LOCK_MSG", nlmxdr::client<V>::lockargs, nullptr, lockargs_sz, 0),                  \
		NLM_PROC(V, 8, "CANCEL_MSG", nlmxdr::client<V>::cancargs, nullptr, cancargs_sz, 0),                \
		NLM_PROC(V, 9, "UNLOCK_MSG", nlmxdr::client<V>::unlockargs, nullptr, unlockargs_sz, 0),            \
		NLM_PROC(V, 10, "GRANTED_MSG", nlmxdr::client<V>::testargs, nullptr, granted_sz, 0),               \
		NLM_PROC(V, 11, "TEST_RES", nlmxdr::client<V>::testres, nullptr, testres_sz, 0),                   \
		NLM_PROC(V, 12, "LOCK_RES", nlmxdr::client<V>::res, nullptr, res_sz, 0),                           \
		NLM_PROC(V, 13, "CANCEL_RES", nlmxdr::client<V>::res, nullptr, res_sz, 0),                         \
		NLM_PROC(V, 14, "UNLOCK_RES", nlmxdr::client<V>::res, nullptr, res_sz, 0),                         \
		NLM_PROC(V, 15, "GRANTED_RES", nlmxdr::client<V>::res, nullptr, res_sz, 0),                        \
	}

} // namespace nlmxdr
