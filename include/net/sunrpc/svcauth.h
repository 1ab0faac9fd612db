/*
 * Server authentication (net/sunrpc/svcauth.cpp, svcauth_unix.cpp): the
 * flavour table, client domains and the AUTH_UNIX caches "auth.unix.ip"
 * and "auth.unix.gid".
 *
 * Locks: [a] atomic; [D] the domain table's lock.
 */
#pragma once

#include <net/sunrpc/cache.h>
#include <qarno/byteorder.h>
#include <qarno/list.h>
#include <qarno/types.h>

/* Declares how server requests meet authentication flavours: a flavour is a table of callbacks
   registered under a number, and a client domain points to the table it belongs to. Three of the
   callbacks work on a request, while the release of a domain is given the domain alone. The
   AUTH_UNIX caches are set up and torn down per network namespace. */
struct module;
struct net;
struct supplementary_groups;
struct svc_auth_domain;
struct svc_rqst;
struct svc_xprt;

/* Numbering starts at 1, so a zeroed result matches no outcome. */
enum svc_auth_outcome {
	SVC_GARBAGE = 1,
	SVC_SYSERR = 2,
	SVC_VALID = 3,
	SVC_NEGATIVE = 4,
	SVC_OK = 5,
	SVC_DROP = 6,
	SVC_CLOSE = 7,
	SVC_DENIED = 8,
	SVC_PENDING = 9,
	SVC_COMPLETE = 10,
};

struct svc_credential {
	u32 cr_uid, cr_gid;
	/* Assigning the struct copies only this pointer and takes no count, so a copy that outlives
	   its source needs its own. */
	supplementary_groups *cr_group_info; /* shared, counted */
	u32 cr_flavor;
	char *cr_principal;                  /* RPCSEC_GSS only */
};

struct svc_auth_flavour_ops {
	const char *name;
	module *owner;
	u32 flavour;
	int (*accept)(svc_rqst *rqstp, __be32 *authp);
	int (*release)(svc_rqst *rqstp);
	void (*domain_release)(svc_auth_domain *dom); /* may be null */
	int (*set_client)(svc_rqst *rqstp);
};

struct svc_auth_domain {
	int ref;            /* [a] */
	/* Embedded link, so a domain can sit on only one hash chain at a time. */
	hlist_node hash;    /* [D] */
	char *name;
	svc_auth_flavour_ops *flavour;
};

int svc_auth_register(u32 flavor, svc_auth_flavour_ops *ops);
void svc_auth_unregister(u32 flavor);
int svc_authenticate(svc_rqst *rqstp, __be32 *authp);
int svc_authorise(svc_rqst *rqstp);
int svc_set_client(svc_rqst *rqstp);
svc_auth_domain *auth_domain_lookup(const char *name, svc_auth_domain *new_);
svc_auth_domain *auth_domain_find(const char *name);
void auth_domain_put(svc_auth_domain *item);
svc_auth_domain *unix_domain_find(const char *name);
void svcauth_unix_domain_release(svc_auth_domain *dom);
int svcauth_unix_set_client(svc_rqst *rqstp);
void svcauth_unix_info_release(svc_xprt *xpt);
void svcauth_unix_purge(net *net);
int ip_map_cache_create(net *net);
void ip_map_cache_destroy(net *net);
int unix_gid_cache_create(net *net);
void unix_gid_cache_destroy(net *net);
