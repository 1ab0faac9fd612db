/*
 * RPCSEC_GSS on the wire: the credential and its MIC verifier in every
 * call header, the reply verifier (a MIC of the call's sequence number),
 * and the bodies of the integrity service (the arguments and their MIC)
 * and of the privacy service (the arguments sealed by the mechanism).
 *
 * Replies come from the server: every length is checked against what
 * arrived before anything is read or verified.
 */
#include "auth_gss_internal.h"
#include "clnt_internal.h"
#include <net/sunrpc/clnt.h>
#include <qarno/bitops.h>
#include <qarno/bug.h>
#include <qarno/errno.h>
#include <qarno/gfp.h>
#include <qarno/mm_types.h>
#include <asm/page.h>
#include <qarno/printk.h>
#include <qarno/slab.h>
#include <qarno/string.h>

/* Words a MIC may take; a mechanism's token is never longer than a reply verifier may be. */
constexpr unsigned GSS_MIC_MAXWORDS = XDR_QUADLEN(GSS_VERF_MAXLEN);

static void note_expired(rpc_cred *cred, u32 maj_stat)
{
	if (maj_stat == GSS_S_CONTEXT_EXPIRED)
		clear_bit(RPCAUTH_CRED_UPTODATE, &cred->cr_flags);
}

static __be32 *gss_marshal_ctx(rpc_rqst *req, gss_cl_ctx *ctx, __be32 *p)
{
	rpc_cred *cred = req->rq_cred;
	/* flavour, length, version, procedure, sequence, service, handle; verifier flavour, MIC */
	if (rpc_call_words_left(req, p) < 7 + XDR_QUADLEN(ctx->gc_wire_ctx.len) + 2 + GSS_MIC_MAXWORDS)
		return nullptr;
	*p++ = cpu_to_be32(RPC_AUTH_GSS);
	__be32 *cred_len = p++;
	req->rq_seqno = ctx->gc_seq++;
	*p++ = cpu_to_be32(RPC_GSS_VERSION);
	*p++ = cpu_to_be32(ctx->gc_proc);
	*p++ = cpu_to_be32(req->rq_seqno);
	*p++ = cpu_to_be32(to_gss_cred(cred)->gc_service);
	p = xdr_encode_netobj(p, &ctx->gc_wire_ctx);
	*cred_len = cpu_to_be32((u32)((p - (cred_len + 1)) * 4));

	/* the MIC covers the header from the XID, not a record marker */
	kvec iov;
	iov.iov_base = static_cast<__be32 *>(req->rq_snd_buf.head.iov_base) + req->rq_xprt->tsh_size;
	iov.iov_len = reinterpret_cast<u8 *>(p) - static_cast<u8 *>(iov.iov_base);
	xdr_buf verf_buf;
	xdr_buf_from_iov(&iov, &verf_buf);

	*p++ = cpu_to_be32(RPC_AUTH_GSS);
	xdr_netobj mic = { 0, reinterpret_cast<u8 *>(p + 1) };
	u32 maj_stat = gss_get_mic(ctx->gc_gss_ctx, &verf_buf, &mic);
	if (maj_stat == GSS_S_CONTEXT_EXPIRED) {
		clear_bit(RPCAUTH_CRED_UPTODATE, &cred->cr_flags);
	} else if (maj_stat != 0) {
		printk("gss_marshal: gss_get_mic FAILED (%d)\n", (int)maj_stat);
		return nullptr;
	}
	if (WARN_ON_ONCE(mic.len > GSS_VERF_MAXLEN))
		return nullptr;
	return xdr_encode_opaque(p, nullptr, mic.len);
}

__be32 *gss_marshal(rpc_task *task, __be32 *p)
{
	gss_cl_ctx *ctx = gss_cred_get_ctx(task->tk_rqstp->rq_cred);
	if (!ctx)
		return nullptr;
	p = gss_marshal_ctx(task->tk_rqstp, ctx, p);
	gss_put_ctx(ctx);
	return p;
}

__be32 *gss_validate(rpc_task *task, __be32 *p)
{
	rpc_rqst *req = task->tk_rqstp;
	rpc_cred *cred = req->rq_cred;
	gss_cl_ctx *ctx = gss_cred_get_ctx(cred);
	if (!ctx)
		return nullptr;
	__be32 *result = nullptr;
	if (rpc_reply_words_left(req, p) >= 2) {
		u32 flav = be32_to_cpu(*p++);
		u32 len = be32_to_cpu(*p++);
		if (flav == RPC_AUTH_GSS && len <= GSS_VERF_MAXLEN && rpc_reply_words_left(req, p) >= XDR_QUADLEN(len)) {
			__be32 seq = cpu_to_be32(req->rq_seqno);
			kvec iov = { &seq, sizeof(seq) };
			xdr_buf verf_buf;
			xdr_buf_from_iov(&iov, &verf_buf);
			xdr_netobj mic = { len, reinterpret_cast<u8 *>(p) };
			u32 maj_stat = gss_verify_mic(ctx->gc_gss_ctx, &verf_buf, &mic);
			note_expired(cred, maj_stat);
			if (maj_stat == 0) {
				cred->cr_auth->au_verfsize = XDR_QUADLEN(len) + 2;
				result = p + XDR_QUADLEN(len);
			}
		}
	}
	gss_put_ctx(ctx);
	return result;
}

static void gss_wrap_req_encode(kxdreproc_t encode, rpc_rqst *req, __be32 *p, void *obj)
{
	xdr_stream xdr;
	xdr_init_encode(&xdr, &req->rq_snd_buf, p);
	encode(req, &xdr, obj);
}

/* The segment the message ends in, where a trailer goes. */
static kvec *gss_last_segment(xdr_buf *buf) { return buf->page_len || buf->tail.iov_len ? &buf->tail : &buf->head; }

/* Bytes the trailer may take from end without passing the call buffer's head room. */
static size_t gss_room_after(const xdr_buf *buf, const void *end)
{
	const u8 *limit = static_cast<const u8 *>(buf->head.iov_base) + buf->buflen - xdr_align_size(buf->page_len);
	const u8 *at = static_cast<const u8 *>(end);
	return at <= limit ? (size_t)(limit - at) : 0;
}

/*
 * The start both protected bodies share: a length word, the sequence
 * number, then the arguments. The length word's place, or null when the
 * buffer has no room; offset gets where the sequence number lies.
 */
static __be32 *gss_wrap_req_seq_args(kxdreproc_t encode, rpc_rqst *req, __be32 *p, void *obj, u32 *offset)
{
	xdr_buf *snd_buf = &req->rq_snd_buf;
	if (gss_room_after(snd_buf, p) < 8)
		return nullptr;
	__be32 *len = p++;
	*offset = reinterpret_cast<u8 *>(p) - static_cast<u8 *>(snd_buf->head.iov_base);
	*p++ = cpu_to_be32(req->rq_seqno);
	gss_wrap_req_encode(encode, req, p, obj);
	return len;
}

static int gss_wrap_req_integ(rpc_cred *cred, gss_cl_ctx *ctx, kxdreproc_t encode, rpc_rqst *req, __be32 *p,
			      void *obj)
{
	xdr_buf *snd_buf = &req->rq_snd_buf;
	u32 offset;
	__be32 *integ_len = gss_wrap_req_seq_args(encode, req, p, obj, &offset);
	xdr_buf integ_buf;
	if (!integ_len || xdr_buf_subsegment(snd_buf, &integ_buf, offset, snd_buf->len - offset))
		return -EIO;
	*integ_len = cpu_to_be32(integ_buf.len);

	kvec *iov = gss_last_segment(snd_buf);
	__be32 *end = reinterpret_cast<__be32 *>(static_cast<u8 *>(iov->iov_base) + iov->iov_len);
	if (gss_room_after(snd_buf, end) < (1 + GSS_MIC_MAXWORDS) * 4)
		return -EIO;
	xdr_netobj mic = { 0, reinterpret_cast<u8 *>(end + 1) };
	u32 maj_stat = gss_get_mic(ctx->gc_gss_ctx, &integ_buf, &mic);
	if (maj_stat == GSS_S_CONTEXT_EXPIRED)
		clear_bit(RPCAUTH_CRED_UPTODATE, &cred->cr_flags);
	else if (maj_stat || WARN_ON_ONCE(mic.len > GSS_VERF_MAXLEN))
		return -EIO;
	__be32 *q = xdr_encode_opaque(end, nullptr, mic.len);
	u32 grown = reinterpret_cast<u8 *>(q) - reinterpret_cast<u8 *>(end);
	iov->iov_len += grown;
	snd_buf->len += grown;
	return 0;
}

static void priv_release_snd_buf(rpc_rqst *req)
{
	for (int i = 0; i < req->rq_enc_pages_num; i++)
		__free_page(req->rq_enc_pages[i]);
	kfree(req->rq_enc_pages);
	req->rq_enc_pages = nullptr;
	req->rq_enc_pages_num = 0;
	req->rq_release_snd_buf = nullptr;
}

/* Pages for the sealed copy of the page data, one more for the tail: -EAGAIN when memory runs out. */
static int alloc_enc_pages(rpc_rqst *req)
{
	xdr_buf *snd_buf = &req->rq_snd_buf;
	if (req->rq_release_snd_buf)
		req->rq_release_snd_buf(req); /* an earlier encoding's */
	if (snd_buf->page_len == 0) {
		req->rq_enc_pages_num = 0;
		return 0;
	}
	int first = snd_buf->page_base >> PAGE_SHIFT;
	int last = (snd_buf->page_base + snd_buf->page_len - 1) >> PAGE_SHIFT;
	int num = last - first + 1 + 1;
	req->rq_enc_pages = static_cast<page **>(kmalloc(num * sizeof(page *), GFP_NOFS));
	if (!req->rq_enc_pages)
		return -EAGAIN;
	for (int i = 0; i < num; i++) {
		req->rq_enc_pages[i] = alloc_page(GFP_NOFS);
		if (!req->rq_enc_pages[i]) {
			req->rq_enc_pages_num = i;
			priv_release_snd_buf(req);
			return -EAGAIN;
		}
	}
	req->rq_enc_pages_num = num;
	req->rq_release_snd_buf = priv_release_snd_buf;
	return 0;
}

static int gss_wrap_req_priv(rpc_cred *cred, gss_cl_ctx *ctx, kxdreproc_t encode, rpc_rqst *req, __be32 *p,
			     void *obj)
{
	xdr_buf *snd_buf = &req->rq_snd_buf;
	u32 offset;
	__be32 *opaque_len = gss_wrap_req_seq_args(encode, req, p, obj, &offset);
	if (!opaque_len)
		return -EIO;
	int status = alloc_enc_pages(req);
	if (status)
		return status;
	page **inpages = snd_buf->pages;
	if (req->rq_enc_pages_num) {
		unsigned first = snd_buf->page_base >> PAGE_SHIFT;
		inpages = snd_buf->pages + first;
		snd_buf->pages = req->rq_enc_pages;
		snd_buf->page_base -= first << PAGE_SHIFT;
		/* the tail gets a page of its own, room for what the mechanism appends */
		void *tmp = page_address(req->rq_enc_pages[req->rq_enc_pages_num - 1]);
		memcpy(tmp, snd_buf->tail.iov_base, snd_buf->tail.iov_len);
		snd_buf->tail.iov_base = tmp;
	}
	u32 maj_stat = gss_wrap(ctx->gc_gss_ctx, offset, snd_buf, inpages);
	if (maj_stat == GSS_S_CONTEXT_EXPIRED)
		clear_bit(RPCAUTH_CRED_UPTODATE, &cred->cr_flags);
	else if (maj_stat)
		return -EIO;
	if (snd_buf->len > snd_buf->buflen)
		return -EIO;

	*opaque_len = cpu_to_be32(snd_buf->len - offset);
	kvec *iov = gss_last_segment(snd_buf);
	u32 pad = (4 - ((snd_buf->len - offset) & 3)) & 3;
	u8 *end = static_cast<u8 *>(iov->iov_base) + iov->iov_len;
	if (pad) {
		if (iov == &snd_buf->head ? gss_room_after(snd_buf, end) < pad
					  : end + pad > static_cast<u8 *>(page_address(req->rq_enc_pages[req->rq_enc_pages_num - 1])) + PAGE_SIZE)
			return -EIO;
		memset(end, 0, pad);
	}
	iov->iov_len += pad;
	snd_buf->len += pad;
	return 0;
}

int gss_wrap_req(rpc_task *task, kxdreproc_t encode, void *rqstp, __be32 *p, void *obj)
{
	rpc_rqst *req = static_cast<rpc_rqst *>(rqstp);
	rpc_cred *cred = req->rq_cred;
	gss_cl_ctx *ctx = gss_cred_get_ctx(cred);
	if (!ctx)
		return -EIO;
	int status = -EIO;
	if (ctx->gc_proc != RPC_GSS_PROC_DATA) {
		gss_wrap_req_encode(encode, req, p, obj);
		status = 0;
	} else {
		switch (to_gss_cred(cred)->gc_service) {
		case RPC_GSS_SVC_NONE:
			gss_wrap_req_encode(encode, req, p, obj);
			status = 0;
			break;
		case RPC_GSS_SVC_INTEGRITY:
			status = gss_wrap_req_integ(cred, ctx, encode, req, p, obj);
			break;
		case RPC_GSS_SVC_PRIVACY:
			status = gss_wrap_req_priv(cred, ctx, encode, req, p, obj);
			break;
		}
	}
	(void)task;
	gss_put_ctx(ctx);
	return status;
}

static int gss_unwrap_resp_integ(rpc_cred *cred, gss_cl_ctx *ctx, rpc_rqst *req, __be32 **p)
{
	xdr_buf *rcv_buf = &req->rq_rcv_buf;
	if (rpc_reply_words_left(req, *p) < 2)
		return -EIO;
	u32 integ_len = be32_to_cpu(*(*p)++);
	/* the sequence number at least, in whole words */
	if (integ_len & 3 || integ_len < 4)
		return -EIO;
	u32 data_offset = reinterpret_cast<u8 *>(*p) - static_cast<u8 *>(rcv_buf->head.iov_base);
	if (data_offset > rcv_buf->len || integ_len > rcv_buf->len - data_offset)
		return -EIO;
	u32 mic_offset = data_offset + integ_len;
	if (be32_to_cpu(*(*p)++) != req->rq_seqno)
		return -EIO;
	xdr_buf integ_buf;
	if (xdr_buf_subsegment(rcv_buf, &integ_buf, data_offset, integ_len))
		return -EIO;
	xdr_netobj mic;
	if (xdr_buf_read_netobj(rcv_buf, &mic, mic_offset))
		return -EIO;
	u32 maj_stat = gss_verify_mic(ctx->gc_gss_ctx, &integ_buf, &mic);
	note_expired(cred, maj_stat);
	return maj_stat == GSS_S_COMPLETE ? 0 : -EIO;
}

static int gss_unwrap_resp_priv(rpc_cred *cred, gss_cl_ctx *ctx, rpc_rqst *req, __be32 **p)
{
	xdr_buf *rcv_buf = &req->rq_rcv_buf;
	if (rpc_reply_words_left(req, *p) < 1)
		return -EIO;
	u32 opaque_len = be32_to_cpu(*(*p)++);
	u32 offset = reinterpret_cast<u8 *>(*p) - static_cast<u8 *>(rcv_buf->head.iov_base);
	if (offset > rcv_buf->len || opaque_len > rcv_buf->len - offset)
		return -EIO;
	/* the zero fill after the sealed data is not the mechanism's */
	rcv_buf->len = offset + opaque_len;
	u32 maj_stat = gss_unwrap(ctx->gc_gss_ctx, offset, rcv_buf);
	note_expired(cred, maj_stat);
	if (maj_stat != GSS_S_COMPLETE)
		return -EIO;
	if (rpc_reply_words_left(req, *p) < 1 || be32_to_cpu(*(*p)++) != req->rq_seqno)
		return -EIO;
	return 0;
}

int gss_unwrap_resp(rpc_task *task, kxdrdproc_t decode, void *rqstp, __be32 *p, void *obj)
{
	rpc_rqst *req = static_cast<rpc_rqst *>(rqstp);
	rpc_cred *cred = req->rq_cred;
	gss_cl_ctx *ctx = gss_cred_get_ctx(cred);
	if (!ctx)
		return -EIO;
	__be32 *savedp = p;
	kvec *head = &req->rq_rcv_buf.head;
	size_t savedlen = head->iov_len;
	int status = 0;
	(void)task;
	if (ctx->gc_proc == RPC_GSS_PROC_DATA) {
		switch (to_gss_cred(cred)->gc_service) {
		case RPC_GSS_SVC_NONE:
			break;
		case RPC_GSS_SVC_INTEGRITY:
			status = gss_unwrap_resp_integ(cred, ctx, req, &p);
			break;
		case RPC_GSS_SVC_PRIVACY:
			status = gss_unwrap_resp_priv(cred, ctx, req, &p);
			break;
		default:
			status = -EIO;
		}
		if (status == 0)
			cred->cr_auth->au_rslack = cred->cr_auth->au_verfsize + (p - savedp) + (savedlen - head->iov_len);
	}
	if (status == 0) {
		xdr_stream xdr;
		xdr_init_decode(&xdr, &req->rq_rcv_buf, p);
		status = decode(req, &xdr, obj);
	}
	gss_put_ctx(ctx);
	return status;
}
