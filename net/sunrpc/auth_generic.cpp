/*
 * Generic credentials: an identity apart from any flavour. The NFS client
 * keeps them per open context and per client (machine credentials); a
 * call made with one binds, at bind time, the credential of the client's
 * own flavour for the same identity.
 */
#include <net/sunrpc/auth.h>
#include <net/sunrpc/clnt.h>
#include <qarno/bitops.h>
#include <qarno/cred.h>
#include <qarno/errno.h>
#include <qarno/kernel.h>
#include <qarno/slab.h>

struct generic_cred {
	rpc_cred gc_base;
	auth_cred acred; /* the group list counted; the principal the caller's pointer */
};

static generic_cred *to_generic_cred(rpc_cred *cred) { return container_of(cred, generic_cred, gc_base); }

extern const rpc_credops generic_credops;

static rpc_cred *generic_lookup_cred(rpc_auth *auth, auth_cred *acred, int flags)
{
	return rpcauth_lookup_credcache(auth, acred, flags);
}

rpc_cred *rpc_lookup_cred() { return rpcauth_lookupcred(&generic_auth, 0); }

rpc_cred *rpc_lookup_machine_cred(const char *principal)
{
	auth_cred acred = {};
	acred.principal = principal;
	acred.machine_cred = 1;
	return generic_auth.au_ops->lookup_cred(&generic_auth, &acred, 0);
}

static rpc_cred *generic_create_cred(rpc_auth *, auth_cred *acred, int)
{
	generic_cred *gcred = static_cast<generic_cred *>(kmalloc(sizeof(*gcred), GFP_KERNEL));
	if (!gcred)
		return ERR_PTR<rpc_cred>(-ENOMEM);
	rpcauth_init_cred(&gcred->gc_base, acred, &generic_auth, &generic_credops);
	gcred->gc_base.cr_flags = 1UL << RPCAUTH_CRED_UPTODATE;
	gcred->acred = *acred;
	if (gcred->acred.group_info)
		get_group_info(gcred->acred.group_info);
	return &gcred->gc_base;
}

static void generic_free_cred_callback(rcu_callback *head)
{
	generic_cred *gcred = to_generic_cred(container_of(head, rpc_cred, cr_rcu));
	if (gcred->acred.group_info)
		put_group_info(gcred->acred.group_info);
	kfree(gcred);
}

static void generic_destroy_cred(rpc_cred *cred) { call_rcu_sched(&cred->cr_rcu, generic_free_cred_callback); }

static int generic_match(auth_cred *acred, rpc_cred *cred, int)
{
	const auth_cred *mine = &to_generic_cred(cred)->acred;
	if (acred->machine_cred)
		return mine->machine_cred && mine->principal == acred->principal && mine->uid == acred->uid &&
		       mine->gid == acred->gid;
	if (mine->uid != acred->uid || mine->gid != acred->gid || mine->machine_cred)
		return 0;
	if (mine->group_info == acred->group_info)
		return 1;
	int n = mine->group_info ? mine->group_info->ngroups : 0;
	int m = acred->group_info ? acred->group_info->ngroups : 0;
	if (n != m)
		return 0;
	for (int i = 0; i < n; i++)
		if (group_at(mine->group_info, i) != group_at(acred->group_info, i))
			return 0;
	return 1;
}

static rpc_cred *generic_bind_cred(rpc_task *task, rpc_cred *cred, int lookupflags)
{
	rpc_auth *auth = task->tk_client->cl_auth;
	return auth->au_ops->lookup_cred(auth, &to_generic_cred(cred)->acred, lookupflags);
}

constinit const rpc_authops generic_auth_ops = {
	.owner = nullptr,
	.au_flavor = RPC_AUTH_NULL,
	.au_name = "Generic",
	.create = nullptr,
	.destroy = nullptr,
	.lookup_cred = generic_lookup_cred,
	.crcreate = generic_create_cred,
	.pipes_create = nullptr,
	.pipes_destroy = nullptr,
	.list_pseudoflavors = nullptr,
};

constinit const rpc_credops generic_credops = {
	.cr_name = "Generic cred",
	.cr_init = nullptr,
	.crdestroy = generic_destroy_cred,
	.crmatch = generic_match,
	.crbind = generic_bind_cred,
	.crmarshal = nullptr,
	.crrefresh = nullptr,
	.crvalidate = nullptr,
	.crwrap_req = nullptr,
	.crunwrap_resp = nullptr,
};

constinit rpc_auth generic_auth = {
	.au_cslack = 0,
	.au_rslack = 0,
	.au_verfsize = 0,
	.au_flags = 0,
	.au_ops = &generic_auth_ops,
	.au_flavor = RPC_AUTH_NULL,
	.au_count = 1,
	.au_credcache = nullptr,
};

int rpc_init_generic_auth() { return rpcauth_init_credcache(&generic_auth); }

void rpc_destroy_generic_auth() { rpcauth_destroy_credcache(&generic_auth); }
