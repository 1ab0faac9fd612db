/*
 * Server authentication: the table of flavours that check each call's
 * credential and verifier and release what they took at reply time, and
 * the table of named client domains the flavours map callers to.
 */
#include <net/sunrpc/msg_prot.h>
#include <net/sunrpc/svc.h>
#include <net/sunrpc/svcauth.h>
#include <qarno/byteorder.h>
#include <qarno/errno.h>
#include <qarno/list.h>
#include <qarno/module.h>
#include <qarno/string.h>
#include "svcauth_internal.h"

namespace {

constexpr int DN_HASHBITS = 6;

// The index is the flavour number from the wire: 0 is null, 1 is unix. The other slots stay null
// until svc_auth_register fills them.
constinit svc_auth_flavour_ops *authtab[RPC_AUTH_MAXFLAVOR] = {
	&svcauth_null,
	&svcauth_unix,
};

hlist_head auth_domain_table[1 << DN_HASHBITS];

} // namespace

u32 svcauth_mem_hash(const void *data, unsigned len)
{
	const u8 *p = static_cast<const u8 *>(data);
	u32 l = 0, h = 0;
	for (unsigned i = 0; i < len; i++) {
		// The word is never reset, so older bytes just shift out. For "abcde", "abcd" is folded in
		// after four bytes, and the final word holds "cde" and the length 5.
		l = (l << 8) | p[i];
		if (((i + 1) & 3) == 0)
			h = (h ^ l) * GOLDEN_RATIO_32;
	}
	l = (l << 8) | (u8)len;
	return (h ^ l) * GOLDEN_RATIO_32;
}

u32 svcauth_name_hash(const char *name) { return svcauth_mem_hash(name, strlen(name)); }

int svc_auth_register(u32 flavor, svc_auth_flavour_ops *ops)
{
	// A taken slot is refused, so a flavour must be unregistered before it can be replaced.
	if (flavor >= RPC_AUTH_MAXFLAVOR || authtab[flavor])
		return -EINVAL;
	authtab[flavor] = ops;
	return 0;
}

void svc_auth_unregister(u32 flavor)
{
	if (flavor < RPC_AUTH_MAXFLAVOR)
		authtab[flavor] = nullptr;
}

int svc_authenticate(svc_rqst *rqstp, __be32 *authp)
{
	*authp = htonl(RPC_AUTH_OK);
	kvec *argv = &rqstp->rq_arg.head;
	if (argv->iov_len < 4)
		return SVC_GARBAGE;
	u32 flavor = svc_take_word(argv);
	svc_auth_flavour_ops *aops = flavor < RPC_AUTH_MAXFLAVOR ? authtab[flavor] : nullptr;
	if (!aops || !try_module_get(aops->owner)) {
		*authp = htonl(RPC_AUTH_BADCRED);
		return SVC_DENIED;
	}
	// Set before accept runs, so svc_authorise can release the flavour and its module even when
	// accept refuses the call.
	rqstp->rq_authop = aops;
	return aops->accept(rqstp, authp);
}

int svc_authorise(svc_rqst *rqstp)
{
	svc_auth_flavour_ops *aops = rqstp->rq_authop;
	// Cleared first, so a second call for the same request does nothing and returns 0.
	rqstp->rq_authop = nullptr;
	int rv = 0;
	if (aops) {
		rv = aops->release(rqstp);
		module_put(aops->owner);
	}
	return rv;
}

int svc_set_client(svc_rqst *rqstp) { return rqstp->rq_authop->set_client(rqstp); }

svc_auth_domain *auth_domain_lookup(const char *name, svc_auth_domain *new_)
{
	// The top six bits of the hash choose one of 64 chains.
	hlist_head *head = &auth_domain_table[svcauth_name_hash(name) >> (32 - DN_HASHBITS)];
	for (hlist_node *n = head->first; n; n = n->next) {
		svc_auth_domain *hp = container_of(n, svc_auth_domain, hash);
		if (strcmp(hp->name, name) == 0) {
			__atomic_add_fetch(&hp->ref, 1, __ATOMIC_RELAXED);
			return hp;
		}
	}
	// The new domain goes in with the reference its caller already holds. Getting back a different
	// pointer means the name existed, and that one carries an added reference.
	if (new_)
		hlist_add_head(&new_->hash, head);
	return new_;
}

svc_auth_domain *auth_domain_find(const char *name) { return auth_domain_lookup(name, nullptr); }

void auth_domain_put(svc_auth_domain *dom)
{
	if (__atomic_sub_fetch(&dom->ref, 1, __ATOMIC_ACQ_REL) == 0) {
		hlist_del(&dom->hash);
		dom->flavour->domain_release(dom);
	}
}
