/*
 * What the version 2 and 3 codecs (nfs2xdr.cpp, nfs3xdr.cpp) share: room
 * for an encoder's words, and where a reply's page data starts.
 */
#pragma once

#include <net/sunrpc/auth.h>
#include <net/sunrpc/xdr.h>
#include <net/sunrpc/xprt.h>
#include <qarno/bug.h>

/* Words of the reply header before the verifier: XID, direction, reply and accept status. */
constexpr unsigned NFS_RPC_REPHDRSIZE = 4;

/* An encoder's space is sized by its procedure's argument words: none left is a bug, not input. */
inline __be32 *nfs_xdr_reserve(xdr_stream *xdr, size_t nbytes)
{
	__be32 *p = xdr_reserve_space(xdr, nbytes);
	BUG_ON(!p);
	return p;
}

/* The reply's page data starts after the reply header, the verifier's slack and the procedure's fixed words. */
inline void nfs_prepare_reply_buffer(rpc_rqst *req, page **pages, unsigned base, unsigned len, unsigned fixed_words)
{
	unsigned replen = NFS_RPC_REPHDRSIZE + req->rq_cred->cr_auth->au_rslack + fixed_words;
	xdr_inline_pages(&req->rq_rcv_buf, replen << 2, pages, base, len);
}
