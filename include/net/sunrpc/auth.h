/*
 * Client authentication (net/sunrpc/auth.cpp and the flavours
 * auth_null.cpp, auth_unix.cpp, auth_generic.cpp): a switch of eight
 * flavour slots, the rpc_auth of each client, and the credential cache
 * that turns a caller's identity into a reusable rpc_cred.
 *
 * Locks: [a] atomic; [H] the cache's lock (bottom halves off); [U] the
 * unused-list lock; [I] immutable after creation.
 */
#pragma once

#include <net/sunrpc/xdr.h>
#include <qarno/list.h>
#include <qarno/rcupdate.h>
#include <qarno/types.h>

struct module;
struct rpc_auth;
struct rpc_clnt;
struct rpc_cred;
struct rpc_rqst;
struct rpc_task;
struct supplementary_groups;

/* The lookup key, built on the stack by callers. */
struct auth_cred {
	u32 uid;
	u32 gid;
	supplementary_groups *group_info; /* shared, counted */
	const char *principal;            /* or null */
	unsigned char machine_cred : 1;
};

/* Lookup flags */
constexpr int RPCAUTH_LOOKUP_NEW = 0x01; /* context may be unestablished; no init */

struct rpc_authops {
	module *owner;
	u32 au_flavor;
	const char *au_name;
	rpc_auth *(*create)(rpc_clnt *clnt, u32 flavor); /* or an error pointer */
	void (*destroy)(rpc_auth *auth);
	rpc_cred *(*lookup_cred)(rpc_auth *auth, auth_cred *acred, int flags);
	rpc_cred *(*crcreate)(rpc_auth *auth, auth_cred *acred, int flags);
	int (*pipes_create)(rpc_auth *auth);     /* may be null */
	void (*pipes_destroy)(rpc_auth *auth);   /* may be null */
	int (*list_pseudoflavors)(u32 *array, int size); /* may be null */
};

struct rpc_credops {
	const char *cr_name;
	int (*cr_init)(rpc_auth *auth, rpc_cred *cred); /* may be null */
	void (*crdestroy)(rpc_cred *cred);
	int (*crmatch)(auth_cred *acred, rpc_cred *cred, int flags);
	rpc_cred *(*crbind)(rpc_task *task, rpc_cred *cred, int flags);
	__be32 *(*crmarshal)(rpc_task *task, __be32 *p);
	int (*crrefresh)(rpc_task *task);
	__be32 *(*crvalidate)(rpc_task *task, __be32 *p);
	int (*crwrap_req)(rpc_task *task, kxdreproc_t encode, void *rqstp, __be32 *data, void *obj);   /* may be null */
	int (*crunwrap_resp)(rpc_task *task, kxdrdproc_t decode, void *rqstp, __be32 *data, void *obj); /* may be null */
};

struct rpc_cred_cache {
	unsigned int hashbits;
	hlist_head *hashtable; /* [H] 1 << hashbits buckets */
};

struct rpc_auth {
	unsigned int au_cslack;  /* call words for credential and verifier */
	unsigned int au_rslack;  /* reply words of verifier and protection */
	unsigned int au_verfsize;
	unsigned int au_flags;
	const rpc_authops *au_ops;
	u32 au_flavor;           /* flavour or pseudo-flavour */
	int au_count;            /* [a] */
	rpc_cred_cache *au_credcache; /* null for AUTH_NULL */
};

struct rpc_cred {
	hlist_node cr_hash;      /* [H] */
	list_head cr_lru;        /* [U] on cred_unused; self-linked when off it */
	rcu_callback cr_rcu;
	rpc_auth *cr_auth;
	const rpc_credops *cr_ops;
	unsigned long cr_expire; /* jiffies: creation, then the last release to the unused list */
	unsigned long cr_flags;  /* [a] RPCAUTH_CRED_* bits */
	int cr_count;            /* [a] */
	u32 cr_uid;
};
constexpr unsigned RPCAUTH_CRED_NEW = 0, RPCAUTH_CRED_UPTODATE = 1, RPCAUTH_CRED_HASHED = 2, RPCAUTH_CRED_NEGATIVE = 3;

/* Flavour registry. */
int rpcauth_register(const rpc_authops *ops);
int rpcauth_unregister(const rpc_authops *ops);
int rpcauth_list_flavors(u32 *array, int size);

/* Authentication instances. */
rpc_auth *rpcauth_create(u32 flavor, rpc_clnt *clnt);
void rpcauth_release(rpc_auth *auth);
int rpcauth_init_credcache(rpc_auth *auth);
void rpcauth_destroy_credcache(rpc_auth *auth);
void rpcauth_clear_credcache(rpc_cred_cache *cache);

/* Credentials. */
void rpcauth_init_cred(rpc_cred *cred, const auth_cred *acred, rpc_auth *auth, const rpc_credops *ops);
rpc_cred *rpcauth_lookup_credcache(rpc_auth *auth, auth_cred *acred, int flags);
rpc_cred *rpcauth_lookupcred(rpc_auth *auth, int flags);
void put_rpccred(rpc_cred *cred);
rpc_cred *rpcauth_generic_bind_cred(rpc_task *task, rpc_cred *cred, int flags);
inline rpc_cred *get_rpccred(rpc_cred *cred)
{
	__atomic_add_fetch(&cred->cr_count, 1, __ATOMIC_RELAXED);
	return cred;
}

/* The call state machine's entry points. */
int rpcauth_refreshcred(rpc_task *task);
int rpcauth_uptodatecred(rpc_task *task);
void rpcauth_invalcred(rpc_task *task);
__be32 *rpcauth_marshcred(rpc_task *task, __be32 *p);
int rpcauth_wrap_req(rpc_task *task, kxdreproc_t encode, void *rqstp, __be32 *data, void *obj);
__be32 *rpcauth_checkverf(rpc_task *task, __be32 *p);
int rpcauth_unwrap_resp(rpc_task *task, kxdrdproc_t decode, void *rqstp, __be32 *data, void *obj);

/* Start and stop (called by init_sunrpc / cleanup_sunrpc). */
int rpcauth_init_module();
void rpcauth_remove_module();

/* The flavours (auth_null.cpp, auth_unix.cpp, auth_generic.cpp). */
extern const rpc_authops authnull_ops, authunix_ops, generic_auth_ops;
extern rpc_auth null_auth, unix_auth, generic_auth;
extern rpc_cred null_cred;
rpc_cred *nul_lookup_cred(rpc_auth *auth, auth_cred *acred, int flags);
rpc_cred *rpc_lookup_cred();
rpc_cred *rpc_lookup_machine_cred(const char *principal);
int rpc_init_authunix();
void rpc_destroy_authunix();
int rpc_init_generic_auth();
void rpc_destroy_generic_auth();
