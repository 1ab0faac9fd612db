/*
 * The RPCSEC_GSS server flavour (6). Context creation calls (INIT and
 * CONTINUE_INIT) are answered from the daemon's "auth.rpcsec.init"
 * entries; data and DESTROY calls name a context the daemon installed in
 * "auth.rpcsec.context", whose MIC must match the call header and whose
 * sequence window turns replays away. Integrity and privacy bodies are
 * unwrapped on accept; release wraps the reply the same way, behind a
 * verifier that is the MIC of the call's sequence number.
 *
 * Reply layout while a data call runs: verifier, two placeholder words,
 * then the accept status the server core writes. Release moves the
 * status in front of the placeholders, which become the protected body's
 * length and sequence number, or removes them when nothing is wrapped.
 */
#include <net/net_namespace.h>
#include <net/sunrpc/auth_gss.h>
#include <net/sunrpc/msg_prot.h>
#include <net/sunrpc/netns.h>
#include <net/sunrpc/svc.h>
#include <net/sunrpc/svc_xprt.h>
#include <net/sunrpc/svcauth_gss.h>
#include <qarno/bitops.h>
#include <qarno/bootmem.h>
#include <qarno/cred.h>
#include <qarno/errno.h>
#include <qarno/kernel.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include "svcauth_gss_internal.h"
#include "svcauth_internal.h"

/* The flavour's data of one server thread, kept across its requests. */
struct gss_request_data {
	rpc_gss_wire_cred clcred;  /* the handle points into the request */
	__be32 *verf_start;        /* data calls until wrapped, else null */
	rsc_entry *rsci;           /* referenced, or null */
};

struct gss_pseudoflavour_domain {
	svc_auth_domain h;
	u32 pseudoflavor;
};

namespace {

constexpr size_t REPLY_HEAD_MAX = PAGE_SIZE;

extern svc_auth_flavour_ops svcauthops_gss;

sunrpc_net *net_of(svc_rqst *rqstp) { return sunrpc_net_of(rqstp->rq_xprt->xpt_net); }

char *kvec_end(kvec *v) { return static_cast<char *>(v->iov_base) + v->iov_len; }

/* An XDR opaque pointing into argv; -1 when it does not fit. */
int svc_safe_getnetobj(kvec *argv, xdr_netobj *o)
{
	if (argv->iov_len < 4)
		return -1;
	o->len = svc_take_word(argv);
	u64 padded = (u64)XDR_QUADLEN(o->len) * 4;
	if (argv->iov_len < padded)
		return -1;
	o->data = static_cast<u8 *>(argv->iov_base);
	argv->iov_base = static_cast<char *>(argv->iov_base) + padded;
	argv->iov_len -= padded;
	return 0;
}

/* An XDR opaque appended to resv; -1 when the reply head would pass a page. */
int svc_safe_putnetobj(kvec *resv, const xdr_netobj *o)
{
	if (resv->iov_len + 4 > REPLY_HEAD_MAX)
		return -1;
	u64 padded = (u64)XDR_QUADLEN(o->len) * 4;
	if (resv->iov_len + 4 + padded > REPLY_HEAD_MAX)
		return -1;
	svc_put_word(resv, o->len);
	u8 *p = reinterpret_cast<u8 *>(kvec_end(resv));
	if (o->len)
		memcpy(p, o->data, o->len);
	memset(p + o->len, 0, padded - o->len);
	resv->iov_len += padded;
	return 0;
}

/* The reply head ends at p; false when that passes its page. */
bool xdr_ressize_check(svc_rqst *rqstp, void *p)
{
	kvec *vec = &rqstp->rq_res.head;
	vec->iov_len = static_cast<char *>(p) - static_cast<char *>(vec->iov_base);
	return vec->iov_len <= REPLY_HEAD_MAX;
}

/* Flavour 6 and the MIC of seq as a 4-byte big-endian number. */
int gss_write_verf(svc_rqst *rqstp, gss_ctx *ctx_id, u32 seq)
{
	kvec *resv = &rqstp->rq_res.head;
	if (resv->iov_len + 8 + RPC_MAX_AUTH_SIZE > REPLY_HEAD_MAX)
		return -1;
	svc_put_word(resv, RPC_AUTH_GSS);
	__be32 xdr_seq = htonl(seq);
	kvec iov = { &xdr_seq, sizeof(xdr_seq) };
	xdr_buf verf_data;
	xdr_buf_from_iov(&iov, &verf_data);
	u8 *p = reinterpret_cast<u8 *>(kvec_end(resv));
	xdr_netobj mic = { 0, p + 4 };
	if (gss_get_mic(ctx_id, &verf_data, &mic) != GSS_S_COMPLETE || mic.len > RPC_MAX_AUTH_SIZE)
		return -1;
	__be32 len = htonl(mic.len);
	memcpy(p, &len, 4);
	u32 padded = XDR_QUADLEN(mic.len) * 4;
	memset(p + 4 + mic.len, 0, padded - mic.len);
	return xdr_ressize_check(rqstp, p + 4 + padded) ? 0 : -1;
}

int gss_write_null_verf(svc_rqst *rqstp)
{
	kvec *resv = &rqstp->rq_res.head;
	if (resv->iov_len + 8 > REPLY_HEAD_MAX)
		return -1;
	svc_put_word(resv, RPC_AUTH_NULL);
	svc_put_word(resv, 0);
	return 0;
}

/* The verifier of a context creation reply: the context's MIC of the window, once it is installed. */
int gss_write_init_verf(cache_detail *cd, svc_rqst *rqstp, xdr_netobj *out_handle, u32 *major_status)
{
	if (*major_status != GSS_S_COMPLETE)
		return gss_write_null_verf(rqstp);
	rsc_entry *rsci = gss_svc_searchbyctx(cd, out_handle);
	if (!rsci) {
		*major_status = GSS_S_NO_CONTEXT;
		return gss_write_null_verf(rqstp);
	}
	int rc = gss_write_verf(rqstp, rsci->mechctx, GSS_SEQ_WIN);
	cache_put(&rsci->h, cd);
	return rc;
}

/* The result of a context creation call: SUCCESS, handle, statuses, window, token. */
int gss_write_resv(kvec *resv, const rsi_entry *rsip, u32 major_status)
{
	if (resv->iov_len + 4 > REPLY_HEAD_MAX)
		return -1;
	svc_put_word(resv, RPC_SUCCESS);
	if (svc_safe_putnetobj(resv, &rsip->out_handle))
		return -1;
	if (resv->iov_len + 3 * 4 > REPLY_HEAD_MAX)
		return -1;
	svc_put_word(resv, major_status);
	svc_put_word(resv, rsip->minor_status);
	svc_put_word(resv, GSS_SEQ_WIN);
	return svc_safe_putnetobj(resv, &rsip->out_token);
}

/*
 * The call's handle and token as the key of the daemon's answer. The
 * upcall text carries both in hexadecimal within one buffer, so a key
 * too long for it is refused here, before anything is queued.
 */
int gss_read_verf(rpc_gss_wire_cred *gc, kvec *argv, __be32 *authp, xdr_netobj *in_token)
{
	*authp = htonl(RPC_AUTH_BADVERF);
	if (argv->iov_len < 2 * 4)
		return SVC_DENIED;
	if (svc_take_word(argv) != RPC_AUTH_NULL || svc_take_word(argv) != 0)
		return SVC_DENIED;
	*authp = htonl(RPC_AUTH_BADCRED);
	if (gc->gc_proc == RPC_GSS_PROC_INIT && gc->gc_ctx.len != 0)
		return SVC_DENIED;
	*authp = htonl(RPC_AUTH_BADVERF);
	if (svc_safe_getnetobj(argv, in_token))
		return SVC_DENIED;
	if ((u64)gc->gc_ctx.len + in_token->len > RSI_KEY_MAX)
		return SVC_DENIED;
	return 0;
}

int svcauth_gss_handle_init(svc_rqst *rqstp, rpc_gss_wire_cred *gc, __be32 *authp)
{
	kvec *argv = &rqstp->rq_arg.head;
	kvec *resv = &rqstp->rq_res.head;
	sunrpc_net *sn = net_of(rqstp);
	xdr_netobj in_token;
	int ret = gss_read_verf(gc, argv, authp, &in_token);
	if (ret)
		return ret;
	rsi_entry *rsip = rsi_lookup_key(sn->rsi_cache, &gc->gc_ctx, &in_token);
	if (!rsip)
		return SVC_CLOSE;
	/* No answer yet, none coming, or the request was deferred: the client reconnects and retries. */
	if (cache_check(sn->rsi_cache, &rsip->h, &rqstp->rq_chandle) < 0)
		return SVC_CLOSE;
	ret = SVC_CLOSE;
	u32 major = rsip->major_status;
	if (!gss_write_init_verf(sn->rsc_cache, rqstp, &rsip->out_handle, &major) &&
	    !gss_write_resv(resv, rsip, major))
		ret = SVC_COMPLETE;
	cache_put(&rsip->h, sn->rsi_cache);
	return ret;
}

/* Whether seq is new to the window; marks it seen. */
bool gss_check_seq_num(rsc_entry *rsci, u32 seq)
{
	gss_seq_window *sd = &rsci->seqdata;
	/* [W] from here to the end: nothing sleeps. */
	if (seq > sd->sd_max) {
		if ((u64)seq >= (u64)sd->sd_max + GSS_SEQ_WIN) {
			memset(sd->sd_win, 0, sizeof(sd->sd_win));
			sd->sd_max = seq;
		} else {
			while (sd->sd_max < seq) {
				sd->sd_max++;
				clear_bit(sd->sd_max % GSS_SEQ_WIN, sd->sd_win);
			}
		}
		set_bit(seq % GSS_SEQ_WIN, sd->sd_win);
		return true;
	}
	if ((u64)seq + GSS_SEQ_WIN <= sd->sd_max)
		return false;
	return !test_and_set_bit(seq % GSS_SEQ_WIN, sd->sd_win);
}

/* The verifier of a data or DESTROY call: the MIC of the header from the XID to the credential's end. */
int gss_verify_header(svc_rqst *rqstp, rsc_entry *rsci, __be32 *rpcstart, rpc_gss_wire_cred *gc, __be32 *authp)
{
	kvec *argv = &rqstp->rq_arg.head;
	kvec iov = { rpcstart, (size_t)(static_cast<char *>(argv->iov_base) - reinterpret_cast<char *>(rpcstart)) };
	xdr_buf rpchdr;
	xdr_buf_from_iov(&iov, &rpchdr);

	*authp = htonl(RPC_AUTH_BADVERF);
	if (argv->iov_len < 4)
		return SVC_DENIED;
	if (svc_take_word(argv) != RPC_AUTH_GSS)
		return SVC_DENIED;
	xdr_netobj checksum;
	if (svc_safe_getnetobj(argv, &checksum))
		return SVC_DENIED;
	if (rqstp->rq_deferred)
		return SVC_OK;
	if (gss_verify_mic(rsci->mechctx, &rpchdr, &checksum) != GSS_S_COMPLETE) {
		*authp = htonl(RPCSEC_GSS_CREDPROBLEM);
		return SVC_DENIED;
	}
	if (gc->gc_seq > GSS_MAXSEQ) {
		*authp = htonl(RPCSEC_GSS_CTXPROBLEM);
		return SVC_DENIED;
	}
	return gss_check_seq_num(rsci, gc->gc_seq) ? SVC_OK : SVC_DROP;
}

/* Integrity body: length, sequence number and arguments, then their MIC. */
int unwrap_integ_data(svc_rqst *rqstp, xdr_buf *buf, u32 seq, gss_ctx *ctx)
{
	if (rqstp->rq_deferred)
		return 0;
	if (buf->head.iov_len < 4)
		return -EINVAL;
	u32 integ_len = svc_take_word(&buf->head);
	/* An empty body has no sequence number: the word after it is the MIC's length. */
	if ((integ_len & 3) || integ_len < 4 || integ_len > xdr_buf_length(buf))
		return -EINVAL;
	xdr_buf integ_buf;
	u32 mic_len;
	if (xdr_buf_subsegment(buf, &integ_buf, 0, integ_len) || xdr_decode_word(buf, integ_len, &mic_len) ||
	    mic_len > RPC_MAX_AUTH_SIZE)
		return -EINVAL;
	xdr_netobj mic = { mic_len, static_cast<u8 *>(kmalloc(mic_len ? mic_len : 1, GFP_KERNEL)) };
	if (!mic.data)
		return -EINVAL;
	int stat = -EINVAL;
	if (!read_bytes_from_xdr_buf(buf, integ_len + 4, mic.data, mic.len) &&
	    gss_verify_mic(ctx, &integ_buf, &mic) == GSS_S_COMPLETE && buf->head.iov_len >= 4 &&
	    svc_take_word(&buf->head) == seq) {
		xdr_buf_trim(buf, XDR_QUADLEN(mic.len) * 4 + 4);
		stat = 0;
	}
	kfree(mic.data);
	return stat;
}

/* Without page data the head holds everything, and its length follows the buffer's. */
void fix_priv_head(xdr_buf *buf, u32 pad)
{
	if (buf->page_len == 0)
		buf->head.iov_len -= min((size_t)pad, buf->head.iov_len);
}

/* Privacy body: length, then the mechanism's wrap of the sequence number and arguments. */
int unwrap_priv_data(svc_rqst *rqstp, xdr_buf *buf, u32 seq, gss_ctx *ctx)
{
	rqstp->rq_splice_ok = false;
	if (buf->head.iov_len < 4)
		return -EINVAL;
	u32 priv_len = svc_take_word(&buf->head);
	if (!rqstp->rq_deferred) {
		/* buf->len counts from the start of the call; the segments hold what is left of it. */
		u32 remaining = xdr_buf_length(buf);
		if (priv_len > remaining)
			return -EINVAL;
		u32 pad = remaining - priv_len;
		buf->len -= min(pad, buf->len);
		fix_priv_head(buf, pad);
		u32 saved_len = buf->len;
		buf->len = priv_len;
		u32 maj_stat = gss_unwrap(ctx, 0, buf);
		pad = priv_len > buf->len ? priv_len - buf->len : 0;
		buf->len = saved_len - min(pad, saved_len);
		/* What follows expects whole words. */
		if (buf->head.iov_len % 4) {
			buf->buflen = RPCSVC_MAXPAYLOAD;
			xdr_shift_buf(buf, buf->head.iov_len % 4);
			fix_priv_head(buf, pad);
		}
		if (maj_stat != GSS_S_COMPLETE)
			return -EINVAL;
	}
	if (buf->head.iov_len < 4 || svc_take_word(&buf->head) != seq)
		return -EINVAL;
	return 0;
}

int svcauth_gss_accept(svc_rqst *rqstp, __be32 *authp)
{
	kvec *argv = &rqstp->rq_arg.head;
	kvec *resv = &rqstp->rq_res.head;
	size_t reply_start = resv->iov_len;
	sunrpc_net *sn = net_of(rqstp);
	gss_request_data *svcdata = static_cast<gss_request_data *>(rqstp->rq_auth_data);
	rsc_entry *rsci = nullptr;
	rpc_gss_wire_cred *gc;
	__be32 *rpcstart;
	u32 crlen;
	int ret;

	*authp = htonl(RPC_AUTH_BADCRED);
	if (!svcdata)
		svcdata = static_cast<gss_request_data *>(kmalloc(sizeof(*svcdata), GFP_KERNEL));
	if (!svcdata || !sn->rsc_cache || !sn->rsi_cache)
		goto auth_err;
	rqstp->rq_auth_data = svcdata;
	svcdata->verf_start = nullptr;
	svcdata->rsci = nullptr;
	gc = &svcdata->clcred;

	/* The checksum covers XID, direction, RPC version, program, version, procedure, flavour: 7 words back. */
	rpcstart = static_cast<__be32 *>(argv->iov_base) - 7;

	/* Length, version, procedure, sequence number, service, then the handle. */
	if (argv->iov_len < 5 * 4)
		goto auth_err;
	crlen = svc_take_word(argv);
	gc->gc_v = svc_take_word(argv);
	if (gc->gc_v != RPC_GSS_VERSION)
		goto auth_err;
	gc->gc_proc = svc_take_word(argv);
	gc->gc_seq = svc_take_word(argv);
	gc->gc_svc = svc_take_word(argv);
	if (svc_safe_getnetobj(argv, &gc->gc_ctx))
		goto auth_err;
	if (crlen != (u64)XDR_QUADLEN(gc->gc_ctx.len) * 4 + 5 * 4)
		goto auth_err;
	if (gc->gc_proc != RPC_GSS_PROC_DATA && rqstp->rq_proc != 0)
		goto auth_err;

	*authp = htonl(RPC_AUTH_BADVERF);
	switch (gc->gc_proc) {
	case RPC_GSS_PROC_INIT:
	case RPC_GSS_PROC_CONTINUE_INIT:
		ret = svcauth_gss_handle_init(rqstp, gc, authp);
		if (ret == SVC_DENIED)
			resv->iov_len = reply_start;
		return ret;
	case RPC_GSS_PROC_DATA:
	case RPC_GSS_PROC_DESTROY:
		*authp = htonl(RPCSEC_GSS_CREDPROBLEM);
		rsci = gss_svc_searchbyctx(sn->rsc_cache, &gc->gc_ctx);
		if (!rsci)
			goto auth_err;
		switch (gss_verify_header(rqstp, rsci, rpcstart, gc, authp)) {
		case SVC_OK:
			break;
		case SVC_DROP:
			goto drop;
		default:
			goto auth_err;
		}
		break;
	default:
		*authp = htonl(RPC_AUTH_REJECTEDCRED);
		goto auth_err;
	}

	if (gc->gc_proc == RPC_GSS_PROC_DESTROY) {
		if (gss_write_verf(rqstp, rsci->mechctx, gc->gc_seq))
			goto auth_err;
		rsci->h.expiry_time = seconds_since_boot();
		set_bit(CACHE_ENTRY_NEGATIVE, &rsci->h.flags);
		if (resv->iov_len + 4 > REPLY_HEAD_MAX)
			goto drop;
		svc_put_word(resv, RPC_SUCCESS);
		ret = SVC_COMPLETE;
		goto out;
	}

	*authp = htonl(RPCSEC_GSS_CTXPROBLEM);
	svcdata->verf_start = reinterpret_cast<__be32 *>(kvec_end(resv));
	if (gss_write_verf(rqstp, rsci->mechctx, gc->gc_seq))
		goto auth_err;
	rqstp->rq_cred = rsci->cred;
	get_group_info(rsci->cred.cr_group_info);
	*authp = htonl(RPC_AUTH_BADCRED);
	switch (gc->gc_svc) {
	case RPC_GSS_SVC_NONE:
		break;
	case RPC_GSS_SVC_INTEGRITY:
		svc_put_word(resv, 0);
		svc_put_word(resv, 0);
		if (unwrap_integ_data(rqstp, &rqstp->rq_arg, gc->gc_seq, rsci->mechctx))
			goto garbage_args;
		break;
	case RPC_GSS_SVC_PRIVACY:
		svc_put_word(resv, 0);
		svc_put_word(resv, 0);
		if (unwrap_priv_data(rqstp, &rqstp->rq_arg, gc->gc_seq, rsci->mechctx))
			goto garbage_args;
		break;
	default:
		goto auth_err;
	}
	svcdata->rsci = rsci;
	cache_get(&rsci->h);
	rqstp->rq_cred.cr_flavor = gss_svc_to_pseudoflavor(rsci->mechctx->mech_type, gc->gc_svc);
	ret = SVC_OK;
	goto out;

garbage_args:
	ret = SVC_GARBAGE;
	goto out;
auth_err:
	resv->iov_len = reply_start;
	ret = SVC_DENIED;
	goto out;
drop:
	ret = SVC_DROP;
out:
	if (rsci)
		cache_put(&rsci->h, sn->rsc_cache);
	return ret;
}

/*
 * The start of the protected reply after moving the accept status in
 * front of the placeholders, or null when nothing is to be wrapped (the
 * placeholders are then gone). The verifier position is cleared: release
 * may run twice, wrapping happens once.
 */
__be32 *svcauth_gss_prepare_to_wrap(xdr_buf *resbuf, gss_request_data *gsd)
{
	__be32 *p = gsd->verf_start;
	gsd->verf_start = nullptr;
	/* A denied reply has its reply status here; an accepted one 0. */
	if (p[-1] != 0)
		return nullptr;
	u32 verf_len = ntohl(p[1]);
	p += 2 + XDR_QUADLEN(verf_len);
	char *head = static_cast<char *>(resbuf->head.iov_base);
	/* Placeholders and an accept status behind them, or the core never got as far. */
	if (reinterpret_cast<char *>(p + 3) > head + resbuf->head.iov_len) {
		resbuf->head.iov_len = min(resbuf->head.iov_len, (size_t)(reinterpret_cast<char *>(p) - head));
		return nullptr;
	}
	memcpy(p, p + 2, 4);
	if (*p != htonl(RPC_SUCCESS)) {
		resbuf->head.iov_len -= 2 * 4;
		return nullptr;
	}
	return p + 1;
}

int svcauth_gss_wrap_resp_integ(svc_rqst *rqstp)
{
	gss_request_data *gsd = static_cast<gss_request_data *>(rqstp->rq_auth_data);
	xdr_buf *resbuf = &rqstp->rq_res;
	__be32 *p = svcauth_gss_prepare_to_wrap(resbuf, gsd);
	if (!p)
		return 0;
	u32 integ_offset = reinterpret_cast<char *>(p + 1) - static_cast<char *>(resbuf->head.iov_base);
	u32 integ_len = resbuf->len - integ_offset;
	*p++ = htonl(integ_len);
	*p++ = htonl(gsd->clcred.gc_seq);
	xdr_buf integ_buf;
	if (xdr_buf_subsegment(resbuf, &integ_buf, integ_offset, integ_len))
		return -EINVAL;
	if (!resbuf->tail.iov_base) {
		if (resbuf->head.iov_len + RPC_MAX_AUTH_SIZE > REPLY_HEAD_MAX)
			return -EINVAL;
		resbuf->tail.iov_base = kvec_end(&resbuf->head);
		resbuf->tail.iov_len = 0;
	}
	kvec *resv = &resbuf->tail;
	u8 *mp = reinterpret_cast<u8 *>(kvec_end(resv));
	xdr_netobj mic = { 0, mp + 4 };
	if (gss_get_mic(gsd->rsci->mechctx, &integ_buf, &mic) != GSS_S_COMPLETE || mic.len > RPC_MAX_AUTH_SIZE - 4)
		return -EINVAL;
	svc_put_word(resv, mic.len);
	u32 padded = XDR_QUADLEN(mic.len) * 4;
	memset(mp + 4 + mic.len, 0, padded - mic.len);
	resv->iov_len += padded;
	resbuf->len += 4 + padded;
	return 0;
}

int svcauth_gss_wrap_resp_priv(svc_rqst *rqstp)
{
	gss_request_data *gsd = static_cast<gss_request_data *>(rqstp->rq_auth_data);
	xdr_buf *resbuf = &rqstp->rq_res;
	__be32 *p = svcauth_gss_prepare_to_wrap(resbuf, gsd);
	if (!p)
		return 0;
	__be32 *len = p++;
	char *head = static_cast<char *>(resbuf->head.iov_base);
	int offset = reinterpret_cast<char *>(p) - head;
	*p++ = htonl(gsd->clcred.gc_seq);
	page **inpages = resbuf->pages;
	/* Room for the wrap to grow the head and the tail, RPC_MAX_AUTH_SIZE each. */
	if (resbuf->tail.iov_base) {
		if (resbuf->tail.iov_len + resbuf->head.iov_len + 2 * RPC_MAX_AUTH_SIZE > REPLY_HEAD_MAX)
			return -ENOMEM;
		char *tail = static_cast<char *>(resbuf->tail.iov_base);
		memmove(tail + RPC_MAX_AUTH_SIZE, tail, resbuf->tail.iov_len);
		resbuf->tail.iov_base = tail + RPC_MAX_AUTH_SIZE;
	} else {
		if (resbuf->head.iov_len + 2 * RPC_MAX_AUTH_SIZE > REPLY_HEAD_MAX)
			return -ENOMEM;
		resbuf->tail.iov_base = kvec_end(&resbuf->head) + RPC_MAX_AUTH_SIZE;
		resbuf->tail.iov_len = 0;
	}
	if (gss_wrap(gsd->rsci->mechctx, offset, resbuf, inpages) != GSS_S_COMPLETE)
		return -ENOMEM;
	*len = htonl(resbuf->len - offset);
	u32 pad = 3 - ((resbuf->len - offset - 1) & 3);
	memset(kvec_end(&resbuf->tail), 0, pad);
	resbuf->tail.iov_len += pad;
	resbuf->len += pad;
	return 0;
}

int svcauth_gss_release(svc_rqst *rqstp)
{
	gss_request_data *gsd = static_cast<gss_request_data *>(rqstp->rq_auth_data);
	xdr_buf *resbuf = &rqstp->rq_res;
	int stat = 0;
	if (gsd && gsd->clcred.gc_proc == RPC_GSS_PROC_DATA && gsd->verf_start) {
		resbuf->len = xdr_buf_length(resbuf);
		switch (gsd->clcred.gc_svc) {
		case RPC_GSS_SVC_INTEGRITY:
			stat = svcauth_gss_wrap_resp_integ(rqstp);
			break;
		case RPC_GSS_SVC_PRIVACY:
			stat = svcauth_gss_wrap_resp_priv(rqstp);
			break;
		default:
			break;
		}
	}
	if (rqstp->rq_gssclient)
		auth_domain_put(rqstp->rq_gssclient);
	rqstp->rq_gssclient = nullptr;
	svcauth_null_release(rqstp);
	if (gsd && gsd->rsci) {
		cache_put(&gsd->rsci->h, net_of(rqstp)->rsc_cache);
		gsd->rsci = nullptr;
	}
	return stat;
}

/* The domain the mechanism names for the context's service, with a reference. */
svc_auth_domain *find_gss_auth_domain(gss_ctx *ctx, u32 svc)
{
	char *name = gss_service_to_auth_domain_name(ctx->mech_type, svc);
	return name ? auth_domain_find(name) : nullptr;
}

int svcauth_gss_set_client(svc_rqst *rqstp)
{
	gss_request_data *svcdata = static_cast<gss_request_data *>(rqstp->rq_auth_data);
	rsc_entry *rsci = svcdata ? svcdata->rsci : nullptr;
	if (!rsci)
		return SVC_DENIED;
	rqstp->rq_gssclient = find_gss_auth_domain(rsci->mechctx, svcdata->clcred.gc_svc);
	if (!rqstp->rq_gssclient)
		return SVC_DENIED;
	int stat = svcauth_unix_set_client(rqstp);
	if (stat == SVC_DROP || stat == SVC_CLOSE)
		return stat;
	return SVC_OK;
}

svc_auth_flavour_ops svcauthops_gss = {
	.name = "rpcsec_gss",
	.owner = nullptr,
	.flavour = RPC_AUTH_GSS,
	.accept = svcauth_gss_accept,
	.release = svcauth_gss_release,
	.domain_release = svcauth_gss_domain_release,
	.set_client = svcauth_gss_set_client,
};

} // namespace

u32 svcauth_gss_flavor(svc_auth_domain *dom) { return container_of(dom, gss_pseudoflavour_domain, h)->pseudoflavor; }

void svcauth_gss_domain_release(svc_auth_domain *dom)
{
	kfree(dom->name);
	kfree(container_of(dom, gss_pseudoflavour_domain, h));
}

int svcauth_gss_register_pseudoflavor(u32 pseudoflavor, char *name)
{
	gss_pseudoflavour_domain *fresh =
		static_cast<gss_pseudoflavour_domain *>(kmalloc(sizeof(*fresh), GFP_KERNEL));
	if (!fresh)
		return -ENOMEM;
	fresh->h.ref = 1;
	fresh->h.name = kstrdup(name, GFP_KERNEL);
	if (!fresh->h.name) {
		kfree(fresh);
		return -ENOMEM;
	}
	fresh->h.flavour = &svcauthops_gss;
	fresh->pseudoflavor = pseudoflavor;
	svc_auth_domain *test = auth_domain_lookup(name, &fresh->h);
	if (test != &fresh->h) {
		/* Registered before: the first one stays. */
		auth_domain_put(test);
		svcauth_gss_domain_release(&fresh->h);
	}
	return 0;
}

int gss_svc_init() { return svc_auth_register(RPC_AUTH_GSS, &svcauthops_gss); }

void gss_svc_shutdown() { svc_auth_unregister(RPC_AUTH_GSS); }
