/*
 * The RPCSEC_GSS server's two upcall caches. "auth.rpcsec.init" asks the
 * daemon to run one step of context creation for a client's handle and
 * token, and keeps its answer, so that a retransmitted call finds the
 * same one. "auth.rpcsec.context" is only written: the daemon installs
 * each context it established, with the caller's credential and the
 * mechanism's exported context, and data calls find it by handle.
 *
 * Upcall:   "\x<handle> \x<token>\n"
 * Downcalls: init:    handle token expiry major minor out-handle out-token
 *            context: handle expiry [uid gid ngroups gid... mech mech-data [principal]]
 */
#include <net/net_namespace.h>
#include <net/sunrpc/auth_gss.h>
#include <net/sunrpc/netns.h>
#include <qarno/bitops.h>
#include <qarno/cred.h>
#include <qarno/errno.h>
#include <qarno/kernel.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include "svcauth_gss_internal.h"
#include "svcauth_internal.h"

namespace {

constexpr int RSI_HASHBITS = 6, RSC_HASHBITS = 10;
/* Supplementary groups one context downcall may name (as many as "auth.unix.gid" takes). */
constexpr int RSC_MAX_GROUPS = 8192;

bool netobj_equal(const xdr_netobj *a, const xdr_netobj *b)
{
	return a->len == b->len && (a->len == 0 || memcmp(a->data, b->data, a->len) == 0);
}

/* A copy of len bytes (none for 0); -ENOMEM. */
int dup_to_netobj(xdr_netobj *dst, const void *src, unsigned len)
{
	dst->len = len;
	dst->data = nullptr;
	if (!len)
		return 0;
	dst->data = static_cast<u8 *>(kmemdup(src, len, GFP_KERNEL));
	return dst->data ? 0 : -ENOMEM;
}

/* The next downcall word as a byte string of its own: -EINVAL for a malformed word, or -ENOMEM. */
int get_netobj(char **mesg, char *buf, int mlen, xdr_netobj *o)
{
	int len = qword_get(mesg, buf, mlen);
	return len < 0 ? -EINVAL : dup_to_netobj(o, buf, len);
}

void free_netobj(xdr_netobj *o)
{
	kfree(o->data);
	o->data = nullptr;
	o->len = 0;
}

/* Moves src's bytes to dst, leaving src empty. */
void move_netobj(xdr_netobj *dst, xdr_netobj *src)
{
	*dst = *src;
	src->data = nullptr;
	src->len = 0;
}

int top_bits(u32 hash, int bits) { return hash >> (32 - bits); }

/* Answers old (whose reference this takes) with answer, in old's chain: 0, or -ENOMEM. */
int answer_entry(cache_detail *cd, cache_entry_head *answer, cache_entry_head *old, int hash)
{
	cache_entry_head *fresh = sunrpc_cache_update(cd, answer, old, hash);
	if (!fresh)
		return -ENOMEM;
	cache_put(fresh, cd);
	return 0;
}

/* A decimal word of digits only; -EINVAL for an empty word or anything else. */
int get_unsigned_word(char **bpp, char *buf, int size, u32 *out)
{
	if (qword_get(bpp, buf, size) <= 0)
		return -EINVAL;
	u64 v = 0;
	for (const char *p = buf; *p; p++) {
		if (*p < '0' || *p > '9')
			return -EINVAL;
		v = v * 10 + (*p - '0');
		if (v > 0xffffffffu)
			return -EINVAL;
	}
	*out = v;
	return 0;
}

/* "auth.rpcsec.init" */

rsi_entry *rsi_of(cache_entry_head *h) { return container_of(h, rsi_entry, h); }

int rsi_hash(const rsi_entry *item)
{
	return top_bits(svcauth_mem_hash(item->in_handle.data, item->in_handle.len) ^
				svcauth_mem_hash(item->in_token.data, item->in_token.len),
			RSI_HASHBITS);
}

void rsi_free(rsi_entry *rsii)
{
	free_netobj(&rsii->in_handle);
	free_netobj(&rsii->in_token);
	free_netobj(&rsii->out_handle);
	free_netobj(&rsii->out_token);
}

void rsi_put(cache_detail *, cache_entry_head *h)
{
	rsi_free(rsi_of(h));
	kfree(rsi_of(h));
}

int rsi_match(cache_entry_head *a, cache_entry_head *b)
{
	return netobj_equal(&rsi_of(a)->in_handle, &rsi_of(b)->in_handle) &&
	       netobj_equal(&rsi_of(a)->in_token, &rsi_of(b)->in_token);
}

void rsi_init(cache_entry_head *cnew, cache_entry_head *citem)
{
	rsi_entry *n = rsi_of(cnew), *item = rsi_of(citem);
	n->out_handle = {0, nullptr};
	n->out_token = {0, nullptr};
	move_netobj(&n->in_handle, &item->in_handle);
	move_netobj(&n->in_token, &item->in_token);
}

void update_rsi(cache_entry_head *cnew, cache_entry_head *citem)
{
	rsi_entry *n = rsi_of(cnew), *item = rsi_of(citem);
	move_netobj(&n->out_handle, &item->out_handle);
	move_netobj(&n->out_token, &item->out_token);
	n->major_status = item->major_status;
	n->minor_status = item->minor_status;
}

cache_entry_head *rsi_alloc()
{
	rsi_entry *r = static_cast<rsi_entry *>(kmalloc(sizeof(rsi_entry), GFP_KERNEL | __GFP_ZERO));
	return r ? &r->h : nullptr;
}

void rsi_request(cache_detail *, cache_entry_head *h, char **bpp, int *blen)
{
	rsi_entry *rsii = rsi_of(h);
	qword_addhex(bpp, blen, reinterpret_cast<char *>(rsii->in_handle.data), rsii->in_handle.len);
	qword_addhex(bpp, blen, reinterpret_cast<char *>(rsii->in_token.data), rsii->in_token.len);
	(*bpp)[-1] = '\n';
}

/* The entry of key's handle and token, which move into a new entry when one is made. */
rsi_entry *rsi_lookup(cache_detail *cd, rsi_entry *key)
{
	cache_entry_head *h = sunrpc_cache_lookup(cd, &key->h, rsi_hash(key));
	return h ? rsi_of(h) : nullptr;
}

int rsi_parse(cache_detail *cd, char *mesg, int mlen)
{
	/* Decoded words are never longer than their text: each is written behind the cursor. */
	char *buf = mesg;
	rsi_entry rsii = {};
	rsi_entry *rsip = nullptr;
	long expiry;
	int status = get_netobj(&mesg, buf, mlen, &rsii.in_handle);
	if (status || (status = get_netobj(&mesg, buf, mlen, &rsii.in_token)))
		goto out;
	status = -ENOMEM;
	rsip = rsi_lookup(cd, &rsii);
	if (!rsip)
		goto out;

	status = -EINVAL;
	expiry = get_expiry(&mesg);
	if (expiry == 0)
		goto out;
	if (get_unsigned_word(&mesg, buf, mlen, &rsii.major_status) ||
	    get_unsigned_word(&mesg, buf, mlen, &rsii.minor_status))
		goto out;
	status = get_netobj(&mesg, buf, mlen, &rsii.out_handle);
	if (status || (status = get_netobj(&mesg, buf, mlen, &rsii.out_token)))
		goto out;

	rsii.h.flags = 0;
	rsii.h.expiry_time = expiry;
	/* The chain is the entry's: the key's bytes may have moved into it. */
	status = answer_entry(cd, &rsii.h, &rsip->h, rsi_hash(rsip));
	rsip = nullptr;
out:
	rsi_free(&rsii);
	if (rsip)
		cache_put(&rsip->h, cd);
	return status;
}

/* No content file: nothing is shown of either cache. */
const cache_detail rsi_cache_template = svcauth_cache_template("auth.rpcsec.init", 1 << RSI_HASHBITS, rsi_put,
							       rsi_request, rsi_parse, nullptr, rsi_alloc, rsi_match,
							       rsi_init, update_rsi);

/* "auth.rpcsec.context" */

rsc_entry *rsc_of(cache_entry_head *h) { return container_of(h, rsc_entry, h); }

int rsc_hash(const rsc_entry *rsci)
{
	return top_bits(svcauth_mem_hash(rsci->handle.data, rsci->handle.len), RSC_HASHBITS);
}

void init_svc_cred(svc_credential *cred)
{
	cred->cr_group_info = nullptr;
	cred->cr_principal = nullptr;
}

void rsc_free(rsc_entry *rsci)
{
	free_netobj(&rsci->handle);
	if (rsci->mechctx)
		gss_delete_sec_context(&rsci->mechctx);
	if (rsci->cred.cr_group_info)
		put_group_info(rsci->cred.cr_group_info);
	kfree(rsci->cred.cr_principal);
	init_svc_cred(&rsci->cred);
}

void rsc_put(cache_detail *, cache_entry_head *h)
{
	rsc_free(rsc_of(h));
	kfree(rsc_of(h));
}

int rsc_match(cache_entry_head *a, cache_entry_head *b) { return netobj_equal(&rsc_of(a)->handle, &rsc_of(b)->handle); }

void rsc_init(cache_entry_head *cnew, cache_entry_head *ctmp)
{
	rsc_entry *n = rsc_of(cnew), *tmp = rsc_of(ctmp);
	move_netobj(&n->handle, &tmp->handle);
	n->mechctx = nullptr;
	init_svc_cred(&n->cred);
}

void update_rsc(cache_entry_head *cnew, cache_entry_head *ctmp)
{
	rsc_entry *n = rsc_of(cnew), *tmp = rsc_of(ctmp);
	n->mechctx = tmp->mechctx;
	tmp->mechctx = nullptr;
	memset(&n->seqdata, 0, sizeof(n->seqdata));
	n->cred = tmp->cred;
	init_svc_cred(&tmp->cred);
}

cache_entry_head *rsc_alloc()
{
	rsc_entry *r = static_cast<rsc_entry *>(kmalloc(sizeof(rsc_entry), GFP_KERNEL | __GFP_ZERO));
	return r ? &r->h : nullptr;
}

rsc_entry *rsc_lookup(cache_detail *cd, rsc_entry *key)
{
	cache_entry_head *h = sunrpc_cache_lookup(cd, &key->h, rsc_hash(key));
	return h ? rsc_of(h) : nullptr;
}

/* An integer word, or -ENOENT when the line has ended (a negative answer). */
int get_int_or_end(char **bpp, int *anint)
{
	char *p = *bpp;
	while (*p == ' ')
		p++;
	if (*p == '\0' || *p == '\n')
		return -ENOENT;
	return get_int(bpp, anint);
}

int rsc_parse(cache_detail *cd, char *mesg, int mlen)
{
	char *buf = mesg;
	rsc_entry rsci = {};
	rsc_entry *rscp = nullptr;
	gss_api_mech *gm = nullptr;
	int id, rv, len;
	long expiry;
	int status = get_netobj(&mesg, buf, mlen, &rsci.handle);
	if (status)
		goto out;
	status = -EINVAL;
	expiry = get_expiry(&mesg);
	if (expiry == 0)
		goto out;
	status = -ENOMEM;
	rscp = rsc_lookup(cd, &rsci);
	if (!rscp)
		goto out;

	status = -EINVAL;
	rv = get_int_or_end(&mesg, &id);
	if (rv == -ENOENT) {
		set_bit(CACHE_ENTRY_NEGATIVE, &rsci.h.flags);
	} else {
		if (rv)
			goto out;
		/* User and group id as they are: -1 is the service's to map. */
		rsci.cred.cr_uid = id;
		int gid, n;
		if (get_int(&mesg, &gid) || get_int(&mesg, &n) || n < 0 || n > RSC_MAX_GROUPS)
			goto out;
		rsci.cred.cr_gid = gid;
		status = -ENOMEM;
		rsci.cred.cr_group_info = groups_alloc(n);
		if (!rsci.cred.cr_group_info)
			goto out;
		status = -EINVAL;
		for (int i = 0; i < n; i++) {
			if (get_int(&mesg, &gid) || gid == -1)
				goto out;
			group_at(rsci.cred.cr_group_info, i) = gid;
		}
		len = qword_get(&mesg, buf, mlen);
		if (len < 0)
			goto out;
		gm = gss_mech_get_by_name(buf);
		status = -EOPNOTSUPP;
		if (!gm)
			goto out;
		status = -EINVAL;
		len = qword_get(&mesg, buf, mlen);
		if (len < 0)
			goto out;
		status = gss_import_sec_context(buf, len, gm, &rsci.mechctx, GFP_KERNEL);
		if (status)
			goto out;
		len = qword_get(&mesg, buf, mlen);
		if (len > 0) {
			rsci.cred.cr_principal = kstrdup(buf, GFP_KERNEL);
			status = -ENOMEM;
			if (!rsci.cred.cr_principal)
				goto out;
		}
	}
	rsci.h.expiry_time = expiry;
	status = answer_entry(cd, &rsci.h, &rscp->h, rsc_hash(rscp));
	rscp = nullptr;
out:
	gss_mech_put(gm);
	rsc_free(&rsci);
	if (rscp)
		cache_put(&rscp->h, cd);
	return status;
}

const cache_detail rsc_cache_template = svcauth_cache_template("auth.rpcsec.context", 1 << RSC_HASHBITS, rsc_put,
							       nullptr, rsc_parse, nullptr, rsc_alloc, rsc_match,
							       rsc_init, update_rsc);

void rsc_cache_destroy_net(net *ns) { cache_purge_and_destroy(ns, &sunrpc_net_of(ns)->rsc_cache); }

} // namespace

rsc_entry *gss_svc_searchbyctx(cache_detail *cd, xdr_netobj *handle)
{
	rsc_entry rsci = {};
	if (dup_to_netobj(&rsci.handle, handle->data, handle->len))
		return nullptr;
	rsc_entry *found = rsc_lookup(cd, &rsci);
	rsc_free(&rsci);
	if (!found)
		return nullptr;
	if (cache_check(cd, &found->h, nullptr))
		return nullptr;
	return found;
}

rsi_entry *rsi_lookup_key(cache_detail *cd, const xdr_netobj *handle, const xdr_netobj *token)
{
	rsi_entry key = {};
	rsi_entry *found = nullptr;
	if (!dup_to_netobj(&key.in_handle, handle->data, handle->len) &&
	    !dup_to_netobj(&key.in_token, token->data, token->len))
		found = rsi_lookup(cd, &key);
	rsi_free(&key);
	return found;
}

int gss_svc_init_net(net *ns)
{
	sunrpc_net *sn = sunrpc_net_of(ns);
	int rv = cache_create_and_register(&rsc_cache_template, ns, &sn->rsc_cache);
	if (rv)
		return rv;
	rv = cache_create_and_register(&rsi_cache_template, ns, &sn->rsi_cache);
	if (rv)
		rsc_cache_destroy_net(ns);
	return rv;
}

void gss_svc_shutdown_net(net *ns)
{
	cache_purge_and_destroy(ns, &sunrpc_net_of(ns)->rsi_cache);
	rsc_cache_destroy_net(ns);
}
