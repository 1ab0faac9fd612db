/*
 * The AUTH_NULL and AUTH_UNIX server flavours, and the AUTH_UNIX client
 * mapping through two upcall caches: "auth.unix.ip" (service class and
 * address to a client domain) and "auth.unix.gid" (user id to a group
 * list). A TCP connection keeps its peer's "auth.unix.ip" entry, so that
 * later calls on it need no lookup.
 */
#include <net/net_namespace.h>
#include <net/sunrpc/cache.h>
#include <net/sunrpc/clnt.h>
#include <net/sunrpc/msg_prot.h>
#include <net/sunrpc/netns.h>
#include <net/sunrpc/svc.h>
#include <net/sunrpc/svc_xprt.h>
#include <net/sunrpc/svcauth.h>
#include <qarno/bitops.h>
#include <qarno/bug.h>
#include <qarno/cred.h>
#include <qarno/errno.h>
#include <qarno/in.h>
#include <qarno/in6.h>
#include <qarno/kernel.h>
#include <qarno/net.h>
#include <qarno/seq_file.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include "svcauth_internal.h"

/* The peer's address as a server request holds it, for either family. */
struct svc_peer_in6 {
	u16 sin6_family;
	__be16 sin6_port;
	__be32 sin6_flowinfo;
	in6_addr sin6_addr;
	u32 sin6_scope_id;
};
static_assert(sizeof(svc_peer_in6) == 28 && __builtin_offsetof(svc_peer_in6, sin6_addr) == 8);

// The generic domain is embedded, so container_of leads back to this type, but only for a domain
// whose flavour is svcauth_unix; unix_domain_find checks that.
struct unix_client_domain {
	svc_auth_domain h;
};

// One cached answer. Class and address are the key, set by ip_map_init; the client is the content,
// set by ip_map_update with a domain reference of its own. ip_map_alloc does not clear the memory,
// so m_client means nothing until the entry is valid and not negative.
struct ip_map_entry {
	cache_entry_head h;
	char m_class[8]; /* e.g. "nfsd" */
	in6_addr m_addr;
	unix_client_domain *m_client;
};

namespace {

// Both caches have 1 << 8 = 256 hash chains, and the hash functions keep the top 8 bits of a
// 32-bit value, so an index runs from 0 to 255.
constexpr int IP_HASHBITS = 8, GID_HASHBITS = 8;
constexpr unsigned UNIX_MAX_MACHNAME_WORDS = 64, UNIX_MAX_GROUPS = 16;
constexpr int GID_DOWNCALL_MAX = 8192;

// True for ::ffff:a.b.c.d. The first two words must be zero and the third 0x0000ffff in network
// order, for which the XOR gives zero; the OR then tests all three at once.
bool ipv6_addr_v4mapped(const in6_addr *a)
{
	return (a->s6_addr32[0] | a->s6_addr32[1] | (a->s6_addr32[2] ^ htonl(0x0000ffff))) == 0;
}

// Lets both families share one kind of key: an IPv4 address is kept as ::ffff:a.b.c.d. addr is
// already in network order and is stored unchanged.
void ipv6_addr_set_v4mapped(__be32 addr, in6_addr *v4mapped)
{
	v4mapped->s6_addr32[0] = 0;
	v4mapped->s6_addr32[1] = 0;
	v4mapped->s6_addr32[2] = htonl(0x0000ffff);
	v4mapped->s6_addr32[3] = addr;
}

// The content of an entry may be read or released only when this holds. A new entry still waits
// for its answer, and a negative one records that there is none, so neither owns a domain or a
// group list.
bool valid_and_positive(const cache_entry_head *h)
{
	return test_bit(CACHE_ENTRY_VALID, &h->flags) && !test_bit(CACHE_ENTRY_NEGATIVE, &h->flags);
}

/* AUTH_NULL and AUTH_UNIX reply verifiers are empty AUTH_NULL ones. */
void put_null_verifier(svc_rqst *rqstp)
{
	svc_put_word(&rqstp->rq_res.head, RPC_AUTH_NULL);
	svc_put_word(&rqstp->rq_res.head, 0);
}

bool verifier_is_null(kvec *argv) { return svc_take_word(argv) == RPC_AUTH_NULL && svc_take_word(argv) == 0; }

/* "auth.unix.ip" */

ip_map_entry *im_of(cache_entry_head *h) { return container_of(h, ip_map_entry, h); }

// Folds the four address words by XOR, spreads them by a multiplication modulo 2^32 and mixes in
// the class. It may depend only on what ip_map_match compares, or equal keys would land in
// different chains.
int ip_map_hash(const char *cls, const in6_addr *addr)
{
	u32 x = addr->s6_addr32[0] ^ addr->s6_addr32[1] ^ addr->s6_addr32[2] ^ addr->s6_addr32[3];
	return (svcauth_name_hash(cls) ^ (x * GOLDEN_RATIO_32)) >> (32 - IP_HASHBITS);
}

void ip_map_put(cache_detail *, cache_entry_head *h)
{
	ip_map_entry *im = im_of(h);
	if (valid_and_positive(h) && im->m_client)
		auth_domain_put(&im->m_client->h);
	kfree(im);
}

int ip_map_match(cache_entry_head *a, cache_entry_head *b)
{
	ip_map_entry *x = im_of(a), *y = im_of(b);
	return strcmp(x->m_class, y->m_class) == 0 && ipv6_addr_equal(&x->m_addr, &y->m_addr);
}

void ip_map_init(cache_entry_head *n, cache_entry_head *key)
{
	strcpy(im_of(n)->m_class, im_of(key)->m_class);
	im_of(n)->m_addr = im_of(key)->m_addr;
}

// Gives the entry its own domain reference, since ip_map_parse drops the one it holds once the
// answer is stored. The answer must have a client here; ip_map_store marks one without a client as
// negative.
void ip_map_update(cache_entry_head *n, cache_entry_head *answer)
{
	unix_client_domain *dom = im_of(answer)->m_client;
	__atomic_add_fetch(&dom->h.ref, 1, __ATOMIC_RELAXED);
	im_of(n)->m_client = dom;
}

cache_entry_head *ip_map_alloc()
{
	ip_map_entry *im = static_cast<ip_map_entry *>(kmalloc(sizeof(ip_map_entry), GFP_KERNEL));
	return im ? &im->h : nullptr;
}

// Writes the upcall line: class, address, newline. qword_add ends a word with a space, and the
// newline replaces the last one. A mapped address is written in dotted form, which ip_map_parse
// turns back into the same key.
void ip_map_request(cache_detail *, cache_entry_head *h, char **bpp, int *blen)
{
	ip_map_entry *im = im_of(h);
	char text_addr[40];
	if (ipv6_addr_v4mapped(&im->m_addr))
		snprintf(text_addr, 20, "%pI4", &im->m_addr.s6_addr32[3]);
	else
		snprintf(text_addr, 40, "%pI6", &im->m_addr);
	qword_add(bpp, blen, im->m_class);
	qword_add(bpp, blen, text_addr);
	(*bpp)[-1] = '\n';
}

// Returns the entry for the key with a reference, or null. The key's header and client stay
// uninitialised, which works because ip_map_match and ip_map_init read only class and address.
ip_map_entry *ip_map_lookup(cache_detail *cd, const char *cls, const in6_addr *addr)
{
	ip_map_entry key;
	strlcpy(key.m_class, cls, sizeof(key.m_class));
	key.m_addr = *addr;
	cache_entry_head *h = sunrpc_cache_lookup(cd, &key.h, ip_map_hash(cls, addr));
	return h ? im_of(h) : nullptr;
}

// The stack entry carries only client, flags and expiry; the key comes from ipm.
// sunrpc_cache_update uses up the caller's reference to ipm and returns the entry that holds the
// answer, whose reference is dropped here.
int ip_map_store(cache_detail *cd, ip_map_entry *ipm, unix_client_domain *udom, long expiry)
{
	ip_map_entry ip;
	ip.m_client = udom;
	ip.h.flags = 0;
	if (!udom)
		set_bit(CACHE_ENTRY_NEGATIVE, &ip.h.flags);
	ip.h.expiry_time = expiry;
	cache_entry_head *ch = sunrpc_cache_update(cd, &ip.h, &ipm->h, ip_map_hash(ipm->m_class, &ipm->m_addr));
	if (!ch)
		return -ENOMEM;
	cache_put(ch, cd);
	return 0;
}

// Parses one downcall line: class, address, expiry and an optional domain name. The line is
// decoded in place, so mesg is changed. Without a name a negative entry is stored; a name that
// belongs to another flavour's domain gives -ENOENT and stores nothing.
int ip_map_parse(cache_detail *cd, char *mesg, int mlen)
{
	if (mlen < 1 || mesg[mlen - 1] != '\n')
		return -EINVAL;
	mesg[mlen - 1] = 0;
	/* Decoded words are never longer than their text: each is written behind the cursor. */
	char *buf = mesg;
	char cls[8];
	if (qword_get(&mesg, cls, sizeof(cls)) <= 0)
		return -EINVAL;
	int len = qword_get(&mesg, buf, mlen);
	if (len <= 0)
		return -EINVAL;
	union {
		sockaddr sa;
		sockaddr_in s4;
		svc_peer_in6 s6;
		sockaddr_storage ss;
	} address;
	if (rpc_pton(cd->net, buf, len, &address.sa, sizeof(address)) == 0)
		return -EINVAL;
	in6_addr addr;
	switch (address.sa.sa_family) {
	case AF_INET:
		ipv6_addr_set_v4mapped(address.s4.sin_addr.s_addr, &addr);
		break;
	case AF_INET6:
		addr = address.s6.sin6_addr;
		break;
	default:
		return -EINVAL;
	}
	long expiry = get_expiry(&mesg);
	if (expiry == 0)
		return -EINVAL;
	/* A domain name, or none for a negative answer. */
	len = qword_get(&mesg, buf, mlen);
	if (len < 0)
		return -EINVAL;
	svc_auth_domain *dom = nullptr;
	if (len) {
		dom = unix_domain_find(buf);
		if (!dom)
			return -ENOENT;
	}
	ip_map_entry *ipm = ip_map_lookup(cd, cls, &addr);
	int err = ipm ? ip_map_store(cd, ipm, dom ? container_of(dom, unix_client_domain, h) : nullptr, expiry)
		      : -ENOMEM;
	// The entry took its own reference in ip_map_update, so this one is dropped whether or not the
	// store worked.
	if (dom)
		auth_domain_put(dom);
	cache_flush();
	return err;
}

int ip_map_show(seq_file *m, cache_detail *, cache_entry_head *h)
{
	if (!h) {
		seq_puts(m, "#class IP domain\n");
		return 0;
	}
	ip_map_entry *im = im_of(h);
	const char *dom = valid_and_positive(h) ? im->m_client->h.name : "-no-domain-";
	if (ipv6_addr_v4mapped(&im->m_addr))
		seq_printf(m, "%s %pI4 %s\n", im->m_class, &im->m_addr.s6_addr32[3], dom);
	else
		seq_printf(m, "%s %pI6 %s\n", im->m_class, &im->m_addr, dom);
	return 0;
}

const cache_detail ip_map_cache_template = svcauth_cache_template("auth.unix.ip", 1 << IP_HASHBITS, ip_map_put,
							       ip_map_request, ip_map_parse, ip_map_show,
							       ip_map_alloc, ip_map_match, ip_map_init,
							       ip_map_update);

/* "auth.unix.gid" */

struct unix_gid_entry {
	cache_entry_head h;
	u32 uid;
	supplementary_groups *gi;
};

unix_gid_entry *ug_of(cache_entry_head *h) { return container_of(h, unix_gid_entry, h); }

// For example, uid 1 gives 0x9e370001 >> 24 = 158 and uid 2 gives 0x3c6e0002 >> 24 = 60, so
// neighbouring ids are spread apart.
int unix_gid_hash(u32 uid) { return (uid * GOLDEN_RATIO_32) >> (32 - GID_HASHBITS); }

void unix_gid_put(cache_detail *, cache_entry_head *h)
{
	unix_gid_entry *ug = ug_of(h);
	if (valid_and_positive(h))
		put_group_info(ug->gi);
	kfree(ug);
}

int unix_gid_match(cache_entry_head *a, cache_entry_head *b) { return ug_of(a)->uid == ug_of(b)->uid; }
void unix_gid_init(cache_entry_head *n, cache_entry_head *key) { ug_of(n)->uid = ug_of(key)->uid; }
void unix_gid_update(cache_entry_head *n, cache_entry_head *answer)
{
	supplementary_groups *gi = ug_of(answer)->gi;
	get_group_info(gi);
	ug_of(n)->gi = gi;
}

cache_entry_head *unix_gid_alloc()
{
	unix_gid_entry *ug = static_cast<unix_gid_entry *>(kmalloc(sizeof(unix_gid_entry), GFP_KERNEL));
	return ug ? &ug->h : nullptr;
}

void unix_gid_request(cache_detail *, cache_entry_head *h, char **bpp, int *blen)
{
	char tuid[20];
	snprintf(tuid, sizeof(tuid), "%u", ug_of(h)->uid);
	qword_add(bpp, blen, tuid);
	(*bpp)[-1] = '\n';
}

unix_gid_entry *unix_gid_lookup(cache_detail *cd, u32 uid)
{
	unix_gid_entry key;
	key.uid = uid;
	cache_entry_head *h = sunrpc_cache_lookup(cd, &key.h, unix_gid_hash(uid));
	return h ? ug_of(h) : nullptr;
}

// Parses one downcall line: uid, expiry, group count and that many group ids. The list is
// completed in a private entry before the cache is touched, so a line with missing or bad ids
// changes nothing there. A count of 0 is a valid answer: a user with an empty list.
int unix_gid_parse(cache_detail *cd, char *mesg, int mlen)
{
	if (mlen < 1 || mesg[mlen - 1] != '\n')
		return -EINVAL;
	mesg[mlen - 1] = 0;
	int id;
	if (get_int(&mesg, &id) || id == -1)
		return -EINVAL;
	long expiry = get_expiry(&mesg);
	if (expiry == 0)
		return -EINVAL;
	int gids;
	if (get_int(&mesg, &gids) || gids < 0 || gids > GID_DOWNCALL_MAX)
		return -EINVAL;
	unix_gid_entry ug;
	ug.uid = id;
	ug.gi = groups_alloc(gids);
	if (!ug.gi)
		return -ENOMEM;
	int err = 0;
	for (int i = 0; i < gids; i++) {
		int gid;
		if (get_int(&mesg, &gid) || gid == -1) {
			err = -EINVAL;
			break;
		}
		group_at(ug.gi, i) = gid;
	}
	if (!err) {
		unix_gid_entry *ugp = unix_gid_lookup(cd, ug.uid);
		err = -ENOMEM;
		if (ugp) {
			ug.h.flags = 0;
			ug.h.expiry_time = expiry;
			cache_entry_head *ch = sunrpc_cache_update(cd, &ug.h, &ugp->h, unix_gid_hash(ug.uid));
			if (ch) {
				err = 0;
				cache_put(ch, cd);
			}
		}
	}
	// Drops the reference from groups_alloc on success and failure alike; a stored entry holds its
	// own from unix_gid_update.
	put_group_info(ug.gi);
	return err;
}

int unix_gid_show(seq_file *m, cache_detail *, cache_entry_head *h)
{
	if (!h) {
		seq_puts(m, "#uid cnt: gids...\n");
		return 0;
	}
	unix_gid_entry *ug = ug_of(h);
	int glen = valid_and_positive(h) ? ug->gi->ngroups : 0;
	seq_printf(m, "%u %d:", uid_out(ug->uid), glen);
	for (int i = 0; i < glen; i++) {
		u32 gid = group_at(ug->gi, i);
		seq_printf(m, " %d", gid == 0xffffffffu ? overflowgid : (int)gid);
	}
	seq_puts(m, "\n");
	return 0;
}

const cache_detail unix_gid_cache_template = svcauth_cache_template("auth.unix.gid", 1 << GID_HASHBITS, unix_gid_put,
								 unix_gid_request, unix_gid_parse, unix_gid_show,
								 unix_gid_alloc, unix_gid_match, unix_gid_init,
								 unix_gid_update);

/* -EAGAIN, -ESHUTDOWN (no answer in time), -ENOENT, or the user's groups with a reference. */
supplementary_groups *unix_gid_find(u32 uid, svc_rqst *rqstp)
{
	cache_detail *cd = sunrpc_net_of(rqstp->rq_xprt->xpt_net)->unix_gid_cache;
	unix_gid_entry *ug = unix_gid_lookup(cd, uid);
	if (!ug)
		return ERR_PTR<supplementary_groups>(-EAGAIN);
	// Only case 0 puts the entry here: on the other results cache_check has already dropped the
	// reference.
	switch (cache_check(cd, &ug->h, &rqstp->rq_chandle)) {
	case -ENOENT:
		return ERR_PTR<supplementary_groups>(-ENOENT);
	case -ETIMEDOUT:
		return ERR_PTR<supplementary_groups>(-ESHUTDOWN);
	case 0: {
		supplementary_groups *gi = ug->gi;
		// Taken before the entry is put, because the entry's own hold on the list may end with it.
		get_group_info(gi);
		cache_put(&ug->h, cd);
		return gi;
	}
	default:
		return ERR_PTR<supplementary_groups>(-EAGAIN);
	}
}

/*
 * The transport's kept entry with a new reference, while it is still good:
 * valid and not expired, so that a flush or an expiry ends a connection's
 * mapping as it ends everyone else's.
 */
ip_map_entry *ip_map_cached_get(svc_xprt *xprt)
{
	if (!test_bit(SVCX_CACHE_AUTH, &xprt->xpt_flags))
		return nullptr;
	ip_map_entry *ipm = xprt->xpt_auth_cache;
	if (!ipm)
		return nullptr;
	cache_detail *cd = sunrpc_net_of(xprt->xpt_net)->ip_map_cache;
	// The transport's reference is dropped and the field emptied, so that the caller looks the
	// address up anew and ip_map_cached_put can keep the fresh entry.
	if (!test_bit(CACHE_ENTRY_VALID, &ipm->h.flags) || cache_is_expired(cd, &ipm->h)) {
		xprt->xpt_auth_cache = nullptr;
		cache_put(&ipm->h, cd);
		return nullptr;
	}
	// The transport keeps its reference; this second one is the caller's.
	cache_get(&ipm->h);
	return ipm;
}

/* Takes over the reference when the transport keeps no entry yet. */
void ip_map_cached_put(svc_xprt *xprt, ip_map_entry *ipm)
{
	if (test_bit(SVCX_CACHE_AUTH, &xprt->xpt_flags) && !xprt->xpt_auth_cache) {
		xprt->xpt_auth_cache = ipm;
		return;
	}
	cache_put(&ipm->h, sunrpc_net_of(xprt->xpt_net)->ip_map_cache);
}

int svcauth_null_accept(svc_rqst *rqstp, __be32 *authp)
{
	kvec *argv = &rqstp->rq_arg.head;
	svc_credential *cred = &rqstp->rq_cred;
	cred->cr_group_info = nullptr;
	cred->cr_principal = nullptr;
	rqstp->rq_client = nullptr;
	if (argv->iov_len < 3 * 4)
		return SVC_GARBAGE;
	if (svc_take_word(argv) != 0) {
		*authp = htonl(RPC_AUTH_BADCRED);
		return SVC_DENIED;
	}
	if (!verifier_is_null(argv)) {
		*authp = htonl(RPC_AUTH_BADVERF);
		return SVC_DENIED;
	}
	/* The service maps these to its anonymous identity. */
	cred->cr_uid = cred->cr_gid = 0xffffffffu;
	cred->cr_group_info = groups_alloc(0);
	if (!cred->cr_group_info)
		return SVC_CLOSE;
	put_null_verifier(rqstp);
	cred->cr_flavor = RPC_AUTH_NULL;
	return SVC_OK;
}

// Reads the credential from its length word on, then the verifier. svc_take_word checks nothing,
// so the words of a part are first subtracted from len and the sign is tested. A group list left
// by a bad verifier is dropped later by svcauth_null_release.
int svcauth_unix_accept(svc_rqst *rqstp, __be32 *authp)
{
	kvec *argv = &rqstp->rq_arg.head;
	svc_credential *cred = &rqstp->rq_cred;
	cred->cr_group_info = nullptr;
	cred->cr_principal = nullptr;
	rqstp->rq_client = nullptr;
	/* Every length below is the caller's: counted in 64 bits, so that none wraps. */
	s64 len = argv->iov_len;
	// Covers the credential length, the stamp and the length of the machine name.
	if ((len -= 3 * 4) < 0)
		return SVC_GARBAGE;
	svc_take_word(argv); /* credential length */
	svc_take_word(argv); /* stamp */
	// Rounds bytes up to words: 5 bytes take (5 + 3) / 4 = 2. A length of 0xffffffff would wrap to
	// 0 words in 32 bits; in 64 bits it gives 0x40000000 and fails the test below.
	u64 slen = ((u64)svc_take_word(argv) + 3) / 4; /* machine name, in words */
	// The 3 extra words are uid, gid and the group count.
	if (slen > UNIX_MAX_MACHNAME_WORDS || (len -= (slen + 3) * 4) < 0)
		goto badcred;
	argv->iov_base = static_cast<char *>(argv->iov_base) + slen * 4;
	argv->iov_len -= slen * 4;
	cred->cr_uid = svc_take_word(argv);
	cred->cr_gid = svc_take_word(argv);
	slen = svc_take_word(argv);
	// The 2 extra words are the verifier's flavour and length, so verifier_is_null can read them
	// unchecked.
	if (slen > UNIX_MAX_GROUPS || (len -= (slen + 2) * 4) < 0)
		goto badcred;
	cred->cr_group_info = groups_alloc(slen);
	if (!cred->cr_group_info)
		return SVC_CLOSE;
	for (unsigned i = 0; i < slen; i++)
		group_at(cred->cr_group_info, i) = svc_take_word(argv);
	if (!verifier_is_null(argv)) {
		*authp = htonl(RPC_AUTH_BADVERF);
		return SVC_DENIED;
	}
	put_null_verifier(rqstp);
	cred->cr_flavor = RPC_AUTH_UNIX;
	return SVC_OK;
badcred:
	*authp = htonl(RPC_AUTH_BADCRED);
	return SVC_DENIED;
}

} // namespace

int cache_create_and_register(const cache_detail *tmpl, net *ns, cache_detail **slot)
{
	cache_detail *cd = cache_create_net(tmpl, ns);
	if (IS_ERR(cd))
		return PTR_ERR(cd);
	int err = cache_register_net(cd, ns);
	if (err) {
		cache_destroy_net(cd, ns);
		return err;
	}
	*slot = cd;
	return 0;
}

void cache_purge_and_destroy(net *ns, cache_detail **slot)
{
	cache_detail *cd = *slot;
	*slot = nullptr;
	// The entries go first, while the cache is still whole; the cache itself is freed last.
	cache_purge(cd);
	cache_unregister_net(cd, ns);
	cache_destroy_net(cd, ns);
}

// The pointers are cleared after the puts, so that a repeated release drops nothing twice.
int svcauth_null_release(svc_rqst *rqstp)
{
	if (rqstp->rq_client)
		auth_domain_put(rqstp->rq_client);
	rqstp->rq_client = nullptr;
	if (rqstp->rq_cred.cr_group_info)
		put_group_info(rqstp->rq_cred.cr_group_info);
	rqstp->rq_cred.cr_group_info = nullptr;
	return 0;
}

svc_auth_flavour_ops svcauth_null = {
	.name = "null",
	.owner = nullptr,
	.flavour = RPC_AUTH_NULL,
	.accept = svcauth_null_accept,
	.release = svcauth_null_release,
	.domain_release = nullptr,
	.set_client = svcauth_unix_set_client,
};

svc_auth_flavour_ops svcauth_unix = {
	.name = "unix",
	.owner = nullptr,
	.flavour = RPC_AUTH_UNIX,
	.accept = svcauth_unix_accept,
	.release = svcauth_null_release,
	.domain_release = svcauth_unix_domain_release,
	.set_client = svcauth_unix_set_client,
};

// Returns the named domain with a reference, creating it if needed. The first lookup only
// searches; the second offers a new domain but may return one that another thread added meanwhile,
// and the spare is then freed. Null means no memory or a name owned by another flavour.
svc_auth_domain *unix_domain_find(const char *name)
{
	svc_auth_domain *rv = auth_domain_lookup(name, nullptr);
	unix_client_domain *fresh = nullptr;
	for (;;) {
		if (rv) {
			if (fresh && rv != &fresh->h)
				svcauth_unix_domain_release(&fresh->h);
			// ip_map_parse applies container_of to the result, which is right only for this
			// flavour's domains.
			if (rv->flavour != &svcauth_unix) {
				auth_domain_put(rv);
				return nullptr;
			}
			return rv;
		}
		fresh = static_cast<unix_client_domain *>(kmalloc(sizeof(*fresh), GFP_KERNEL));
		if (!fresh)
			return nullptr;
		fresh->h.ref = 1;
		fresh->h.name = kstrdup(name, GFP_KERNEL);
		if (!fresh->h.name) {
			kfree(fresh);
			return nullptr;
		}
		fresh->h.flavour = &svcauth_unix;
		rv = auth_domain_lookup(name, &fresh->h);
	}
}

void svcauth_unix_domain_release(svc_auth_domain *dom)
{
	kfree(dom->name);
	kfree(container_of(dom, unix_client_domain, h));
}

// Maps the peer's address to a client domain, then the credential's uid to a group list. The
// domain left in rq_client is released by svcauth_null_release, also when the group lookup ends in
// a drop or a close.
int svcauth_unix_set_client(svc_rqst *rqstp)
{
	svc_xprt *xprt = rqstp->rq_xprt;
	sunrpc_net *sn = sunrpc_net_of(xprt->xpt_net);
	in6_addr addr;
	switch (rqstp->rq_addr.ss_family) {
	case AF_INET:
		ipv6_addr_set_v4mapped(reinterpret_cast<sockaddr_in *>(&rqstp->rq_addr)->sin_addr.s_addr, &addr);
		break;
	case AF_INET6:
		addr = reinterpret_cast<svc_peer_in6 *>(&rqstp->rq_addr)->sin6_addr;
		break;
	default:
		BUG();
	}
	rqstp->rq_client = nullptr;
	// Procedure 0 is the NULL procedure by which clients ping a service, so it needs no client
	// domain.
	if (rqstp->rq_proc == 0)
		return SVC_OK;

	ip_map_entry *ipm = ip_map_cached_get(xprt);
	if (!ipm)
		ipm = ip_map_lookup(sn->ip_map_cache, rqstp->rq_server->sv_program->pg_class, &addr);
	if (!ipm)
		return SVC_DENIED;
	switch (cache_check(sn->ip_map_cache, &ipm->h, &rqstp->rq_chandle)) {
	case -ETIMEDOUT:
		return SVC_CLOSE;
	case -EAGAIN:
		return SVC_DROP;
	case -ENOENT:
		return SVC_DENIED;
	case 0:
		rqstp->rq_client = &ipm->m_client->h;
		// Must come before ip_map_cached_put, which may drop the last reference to the entry and
		// with it the entry's hold on the domain.
		__atomic_add_fetch(&rqstp->rq_client->ref, 1, __ATOMIC_RELAXED);
		ip_map_cached_put(xprt, ipm);
		break;
	default:
		BUG();
	}

	supplementary_groups *gi = unix_gid_find(rqstp->rq_cred.cr_uid, rqstp);
	switch (PTR_ERR(gi)) {
	case -EAGAIN:
		return SVC_DROP;
	case -ESHUTDOWN:
		return SVC_CLOSE;
	// No group list is known for this user: the groups from the credential stay in force.
	case -ENOENT:
		break;
	default:
		// The looked-up list replaces the credential's, so a user may have more than the 16 groups
		// a credential can carry.
		if (rqstp->rq_cred.cr_group_info)
			put_group_info(rqstp->rq_cred.cr_group_info);
		rqstp->rq_cred.cr_group_info = gi;
	}
	return SVC_OK;
}

void svcauth_unix_info_release(svc_xprt *xpt)
{
	// This is the reference that ip_map_cached_put left with the transport.
	ip_map_entry *ipm = xpt->xpt_auth_cache;
	if (ipm)
		cache_put(&ipm->h, sunrpc_net_of(xpt->xpt_net)->ip_map_cache);
}

// Drops the address mappings alone; the group lists stay cached.
void svcauth_unix_purge(net *ns)
{
	if (ns)
		cache_purge(sunrpc_net_of(ns)->ip_map_cache);
}

int ip_map_cache_create(net *ns)
{
	return cache_create_and_register(&ip_map_cache_template, ns, &sunrpc_net_of(ns)->ip_map_cache);
}

void ip_map_cache_destroy(net *ns) { cache_purge_and_destroy(ns, &sunrpc_net_of(ns)->ip_map_cache); }

int unix_gid_cache_create(net *ns)
{
	return cache_create_and_register(&unix_gid_cache_template, ns, &sunrpc_net_of(ns)->unix_gid_cache);
}

void unix_gid_cache_destroy(net *ns) { cache_purge_and_destroy(ns, &sunrpc_net_of(ns)->unix_gid_cache); }
