/*
 * AUTH_NULL: an empty credential and verifier. One static auth and one
 * static credential serve every client of the flavour; both live for the
 * whole run, so their counts only keep references honest.
 */
#include "clnt_internal.h"
#include <net/sunrpc/auth.h>
#include <net/sunrpc/clnt.h>
#include <qarno/bitops.h>
#include <qarno/errno.h>
#include <qarno/printk.h>

// Takes a counted reference on the one static auth, so creation cannot fail. Relaxed order is
// enough: the count publishes no other data.
static rpc_auth *nul_create(rpc_clnt *, u32)
{
	__atomic_add_fetch(&null_auth.au_count, 1, __ATOMIC_RELAXED);
	return &null_auth;
}

static void nul_destroy(rpc_auth *) {}

// Ignores the user and the flags and builds nothing, which is why crcreate can stay null in the
// operations table.
rpc_cred *nul_lookup_cred(rpc_auth *, auth_cred *, int) { return get_rpccred(&null_cred); }

static void nul_destroy_cred(rpc_cred *) {}

static int nul_match(auth_cred *, rpc_cred *, int) { return 1; }

static __be32 *nul_marshal(rpc_task *task, __be32 *p)
{
	// The room for all four words is checked before the first is written, so a refusal leaves the
	// buffer untouched.
	if (rpc_call_words_left(task->tk_rqstp, p) < 4)
		return nullptr;
	*p++ = cpu_to_be32(RPC_AUTH_NULL);
	*p++ = 0;
	*p++ = cpu_to_be32(RPC_AUTH_NULL);
	*p++ = 0;
	return p;
}

static int nul_refresh(rpc_task *task)
{
	set_bit(RPCAUTH_CRED_UPTODATE, &task->tk_rqstp->rq_cred->cr_flags);
	return 0;
}

static __be32 *nul_validate(rpc_task *task, __be32 *p)
{
	if (rpc_reply_words_left(task->tk_rqstp, p) < 2)
		return nullptr;
	// Both words are read together, which the check for two words above allows.
	u32 flavor = be32_to_cpu(p[0]), size = be32_to_cpu(p[1]);
	if (flavor != RPC_AUTH_NULL) {
		printk("RPC: bad verf flavor: %u\n", flavor);
		return nullptr;
	}
	if (size != 0) {
		printk("RPC: bad verf size: %u\n", size);
		return nullptr;
	}
	// Steps past flavour and length; the zero length means no body follows.
	return p + 2;
}

constinit const rpc_authops authnull_ops = {
	.owner = nullptr,
	.au_flavor = RPC_AUTH_NULL,
	.au_name = "NULL",
	.create = nul_create,
	.destroy = nul_destroy,
	.lookup_cred = nul_lookup_cred,
	.crcreate = nullptr,
	.pipes_create = nullptr,
	.pipes_destroy = nullptr,
	.list_pseudoflavors = nullptr,
};

static constinit const rpc_credops null_credops = {
	.cr_name = "AUTH_NULL",
	.cr_init = nullptr,
	.crdestroy = nul_destroy_cred,
	.crmatch = nul_match,
	.crbind = rpcauth_generic_bind_cred,
	.crmarshal = nul_marshal,
	.crrefresh = nul_refresh,
	.crvalidate = nul_validate,
	.crwrap_req = nullptr,
	.crunwrap_resp = nullptr,
};

// The slacks match the code above: 4 is the words nul_marshal writes, 2 the words nul_validate
// consumes.
constinit rpc_auth null_auth = {
	.au_cslack = 4,
	.au_rslack = 2,
	.au_verfsize = 0,
	.au_flags = 0,
	.au_ops = &authnull_ops,
	.au_flavor = RPC_AUTH_NULL,
	.au_count = 1,
	.au_credcache = nullptr,
};

// The list head points at itself, so the credential reads as unlinked, and the flag is set from
// the start, before nul_refresh has run.
constinit rpc_cred null_cred = {
	.cr_hash = {},
	.cr_lru = LIST_HEAD_INIT(null_cred.cr_lru),
	.cr_rcu = {},
	.cr_auth = &null_auth,
	.cr_ops = &null_credops,
	.cr_expire = 0,
	.cr_flags = 1UL << RPCAUTH_CRED_UPTODATE,
	.cr_count = 1,
	.cr_uid = 0,
};
