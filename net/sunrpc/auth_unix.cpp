/*
 * AUTH_UNIX: the caller's uid, gid and first 16 supplementary groups, with
 * the client's node name and a stamp. One static auth with a credential
 * cache serves every client of the flavour. Credentials are born up to
 * date, so a released one stays on the unused list for its user's next call.
 */
#include "clnt_internal.h"
#include <net/sunrpc/auth.h>
#include <net/sunrpc/clnt.h>
#include <qarno/bitops.h>
#include <qarno/cred.h>
#include <qarno/errno.h>
#include <qarno/jiffies.h>
#include <qarno/kernel.h>
#include <qarno/printk.h>
#include <qarno/slab.h>
#include <qarno/string.h>

constexpr unsigned UNX_NGROUPS = 16;
constexpr u32 NOGROUP = 0xffffffffu; /* ends a list shorter than UNX_NGROUPS */

struct unix_cred {
	rpc_cred uc_base;
	u32 uc_gid;
	u32 uc_gids[UNX_NGROUPS];
};

static unix_cred *to_unix_cred(rpc_cred *cred) { return container_of(cred, unix_cred, uc_base); }

extern const rpc_credops unix_credops;

static rpc_auth *unx_create(rpc_clnt *, u32)
{
	__atomic_add_fetch(&unix_auth.au_count, 1, __ATOMIC_RELAXED);
	return &unix_auth;
}

static void unx_destroy(rpc_auth *auth) { rpcauth_clear_credcache(auth->au_credcache); }

static rpc_cred *unx_lookup_cred(rpc_auth *auth, auth_cred *acred, int flags)
{
	return rpcauth_lookup_credcache(auth, acred, flags);
}

static unsigned int key_groups(const auth_cred *acred)
{
	if (!acred->group_info)
		return 0;
	unsigned int n = acred->group_info->ngroups;
	return n < UNX_NGROUPS ? n : UNX_NGROUPS;
}

static rpc_cred *unx_create_cred(rpc_auth *auth, auth_cred *acred, int)
{
	unix_cred *cred = static_cast<unix_cred *>(kmalloc(sizeof(*cred), GFP_NOFS));
	if (!cred)
		return ERR_PTR<rpc_cred>(-ENOMEM);
	rpcauth_init_cred(&cred->uc_base, acred, auth, &unix_credops);
	cred->uc_base.cr_flags = 1UL << RPCAUTH_CRED_UPTODATE;
	cred->uc_gid = acred->gid;
	unsigned int n = key_groups(acred);
	for (unsigned int i = 0; i < n; i++)
		cred->uc_gids[i] = group_at(acred->group_info, i);
	if (n < UNX_NGROUPS)
		cred->uc_gids[n] = NOGROUP;
	return &cred->uc_base;
}

static void unx_free_cred_callback(rcu_callback *head)
{
	kfree(to_unix_cred(container_of(head, rpc_cred, cr_rcu)));
}

static void unx_destroy_cred(rpc_cred *cred) { call_rcu_sched(&cred->cr_rcu, unx_free_cred_callback); }

static int unx_match(auth_cred *acred, rpc_cred *rcred, int)
{
	unix_cred *cred = to_unix_cred(rcred);
	if (cred->uc_base.cr_uid != acred->uid || cred->uc_gid != acred->gid)
		return 0;
	unsigned int n = key_groups(acred);
	if (n < UNX_NGROUPS && cred->uc_gids[n] != NOGROUP)
		return 0;
	for (unsigned int i = 0; i < n; i++)
		if (cred->uc_gids[i] != group_at(acred->group_info, i))
			return 0;
	return 1;
}

static __be32 *unx_marshal(rpc_task *task, __be32 *p)
{
	rpc_clnt *clnt = task->tk_client;
	unix_cred *cred = to_unix_cred(task->tk_rqstp->rq_cred);
	unsigned int nodelen = clnt->cl_nodelen < 0 ? 0 : min((unsigned int)clnt->cl_nodelen, UNX_MAXNODENAME);
	unsigned int ngids = 0;
	while (ngids < UNX_NGROUPS && cred->uc_gids[ngids] != NOGROUP)
		ngids++;
	/* flavour, length, stamp, name length, name, uid, gid, count, gids, verifier */
	if (rpc_call_words_left(task->tk_rqstp, p) < 2 + 2 + XDR_QUADLEN(nodelen) + 3 + ngids + 2)
		return nullptr;

	*p++ = cpu_to_be32(RPC_AUTH_UNIX);
	__be32 *base = p++;
	*p++ = cpu_to_be32((u32)jiffies / HZ);
	*p++ = cpu_to_be32(nodelen);
	if (nodelen) {
		p[XDR_QUADLEN(nodelen) - 1] = 0;
		memcpy(p, clnt->cl_nodename, nodelen);
		p += XDR_QUADLEN(nodelen);
	}
	*p++ = cpu_to_be32(cred->uc_base.cr_uid);
	*p++ = cpu_to_be32(cred->uc_gid);
	*p++ = cpu_to_be32(ngids);
	for (unsigned int i = 0; i < ngids; i++)
		*p++ = cpu_to_be32(cred->uc_gids[i]);
	*base = cpu_to_be32((u32)((p - base - 1) * 4));
	*p++ = cpu_to_be32(RPC_AUTH_NULL);
	*p++ = 0;
	return p;
}

static int unx_refresh(rpc_task *task)
{
	set_bit(RPCAUTH_CRED_UPTODATE, &task->tk_rqstp->rq_cred->cr_flags);
	return 0;
}

/*
 * The verifier's body is skipped uninterpreted. Its length comes from the
 * server: the body takes its padded word count, and it must lie within
 * what arrived, or the reply is garbage.
 */
static __be32 *unx_validate(rpc_task *task, __be32 *p)
{
	if (rpc_reply_words_left(task->tk_rqstp, p) < 2)
		return nullptr;
	u32 flavor = be32_to_cpu(*p++);
	if (flavor != RPC_AUTH_NULL && flavor != RPC_AUTH_UNIX && flavor != RPC_AUTH_SHORT) {
		printk("RPC: bad verf flavor: %u\n", flavor);
		return nullptr;
	}
	u32 size = be32_to_cpu(*p++);
	if (size > RPC_MAX_AUTH_SIZE) {
		printk("RPC: giant verf size: %u\n", size);
		return nullptr;
	}
	u32 words = XDR_QUADLEN(size);
	if (rpc_reply_words_left(task->tk_rqstp, p) < words)
		return nullptr;
	/*
	 * Every AUTH_UNIX client shares this slack and sizes its next replies
	 * by it: never more than the room a call's receive buffer keeps for
	 * the verifier, or one server's reply would misplace other mounts' pages.
	 */
	rpc_auth *auth = task->tk_client->cl_auth;
	auth->au_rslack = min(words + 2, auth->au_cslack);
	return p + words;
}

constinit const rpc_authops authunix_ops = {
	.owner = nullptr,
	.au_flavor = RPC_AUTH_UNIX,
	.au_name = "UNIX",
	.create = unx_create,
	.destroy = unx_destroy,
	.lookup_cred = unx_lookup_cred,
	.crcreate = unx_create_cred,
	.pipes_create = nullptr,
	.pipes_destroy = nullptr,
	.list_pseudoflavors = nullptr,
};

constinit const rpc_credops unix_credops = {
	.cr_name = "AUTH_UNIX",
	.cr_init = nullptr,
	.crdestroy = unx_destroy_cred,
	.crmatch = unx_match,
	.crbind = rpcauth_generic_bind_cred,
	.crmarshal = unx_marshal,
	.crrefresh = unx_refresh,
	.crvalidate = unx_validate,
	.crwrap_req = nullptr,
	.crunwrap_resp = nullptr,
};

/* 29 words of slack: the call size counts it twice, room for the largest credential and verifier (33 words). */
constinit rpc_auth unix_auth = {
	.au_cslack = 21 + XDR_QUADLEN(UNX_MAXNODENAME),
	.au_rslack = 2,
	.au_verfsize = 0,
	.au_flags = 0,
	.au_ops = &authunix_ops,
	.au_flavor = RPC_AUTH_UNIX,
	.au_count = 1,
	.au_credcache = nullptr,
};

int rpc_init_authunix() { return rpcauth_init_credcache(&unix_auth); }

void rpc_destroy_authunix() { rpcauth_destroy_credcache(&unix_auth); }
