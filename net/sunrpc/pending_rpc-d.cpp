/*
 * Placeholders for what other branches of the RPC layer provide; each
 * gives way to the real one at link time.
 */
#include <net/sunrpc/cache.h>
#include <net/sunrpc/clnt.h>
#include <net/sunrpc/msg_prot.h>
#include <net/sunrpc/sched.h>
#include <net/sunrpc/svc.h>
#include <net/sunrpc/svcauth.h>
#include <net/sunrpc/xprt.h>
#include <qarno/errno.h>
#include <qarno/string.h>

// Answers for the server, rpcbind, transport and wait-queue calls with fixed results, except
// svc_authenticate, which really parses the call. That one steps the request head past credential
// and verifier and appends a null verifier to the reply head.
#define WEAK __attribute__((weak))

/* Reads past no byte of the call: flavour and length of credential and verifier, an AUTH_NULL verifier back. */
WEAK int svc_authenticate(svc_rqst *rqstp, __be32 *authp)
{
	kvec *argv = &rqstp->rq_arg.head;
	kvec *resv = &rqstp->rq_res.head;
	// Pass 0 is the credential, pass 1 the verifier; both have the same layout of flavour, length
	// and padded body.
	for (int i = 0; i < 2; i++) {
		if (argv->iov_len < 8)
			return SVC_GARBAGE;
		__be32 *p = static_cast<__be32 *>(argv->iov_base);
		u32 flavor = ntohl(p[0]), len = ntohl(p[1]);
		// Bodies are padded to four bytes: a length of 5 takes 8, so at least 16 bytes must remain
		// with the two leading words.
		if (len > RPC_MAX_AUTH_SIZE || XDR_QUADLEN(len) * 4 > argv->iov_len - 8)
			return SVC_GARBAGE;
		if (i == 0 && flavor != RPC_AUTH_NULL && flavor != RPC_AUTH_UNIX) {
			*authp = htonl(RPC_AUTH_BADCRED);
			return SVC_DENIED;
		}
		if (i == 0)
			rqstp->rq_cred.cr_flavor = flavor;
		unsigned skip = 8 + XDR_QUADLEN(len) * 4;
		argv->iov_base = static_cast<char *>(argv->iov_base) + skip;
		argv->iov_len -= skip;
	}
	// Appended after what the reply already holds, hence the offset by iov_len.
	__be32 *v = reinterpret_cast<__be32 *>(static_cast<char *>(resv->iov_base) + resv->iov_len);
	v[0] = htonl(RPC_AUTH_NULL);
	v[1] = 0;
	resv->iov_len += 8;
	return SVC_OK;
}

WEAK int svc_authorise(svc_rqst *) { return 0; }
WEAK void svcauth_unix_info_release(svc_xprt *) {}
WEAK void cache_clean_deferred(void *) {}

WEAK int rpcb_create_local(net *) { return 0; }
WEAK void rpcb_put_local(net *) {}
WEAK int rpcb_register(net *, u32, u32, int, unsigned short) { return 0; }
WEAK int rpcb_v4_register(net *, u32, u32, const sockaddr *, const char *) { return -EPROTONOSUPPORT; }

WEAK rpc_rqst *xprt_lookup_rqst(rpc_xprt *, __be32) { return nullptr; }
WEAK void xprt_complete_rqst(rpc_task *, int) {}
WEAK void xprt_put(rpc_xprt *) {}
WEAK void xprt_free_bc_request(rpc_rqst *) {}
WEAK int bc_send(rpc_rqst *) { return -EOPNOTSUPP; }

WEAK void rpc_init_wait_queue(rpc_wait_queue *, const char *) {}
WEAK void rpc_wake_up(rpc_wait_queue *) {}
