/*
 * The connection socks' lookup tables. Readers take no lock: a sock freed
 * under them may already belong to another chain (its cache hands objects
 * out again at once), so a walk that ends on a foreign marker starts over,
 * and a reference is taken only while the count is not zero and is then
 * checked against the tuple a second time.
 */
#include <net/inet_connection_sock.h>
#include <net/inet6_hashtables.h>
#include <net/inet_hashtables.h>
#include <net/inet_timewait_sock.h>
#include <net/ip.h>
#include <net/secure_seq.h>
#include <net/snmp.h>
#include <net/sock.h>
#include <net/timewait_sock.h>
#include <qarno/bug.h>
#include <qarno/errno.h>
#include <qarno/interrupt.h>
#include <qarno/net.h>
#include <qarno/slab.h>

inet_hashinfo tcp_hashinfo;

void sock_gen_put(sock *sk)
{
	if (sk->state == TCP_TIME_WAIT)
		inet_twsk_put(inet_twsk(sk));
	else
		sock_put(sk);
}

namespace {

/* Full and TIME-WAIT socks share the head these fields are in. */
template <class S> bool inet_match(const S *s, u32 hash, __be32 saddr, __be32 daddr, u32 ports, int dif)
{
	return s->hash == hash && s->peer_addr == saddr && s->local_addr == daddr &&
	       inet_ports(s->peer_port, s->local_port) == ports && (!s->bound_ifindex || s->bound_ifindex == dif);
}

int compute_score(const sock *sk, u16 hnum, __be32 daddr, int dif)
{
	if (sk->local_port != hnum || ipv6_only_sock(sk))
		return -1;
	int score = sk->family == AF_INET ? 2 : 1;
	if (sk->local_addr) {
		if (sk->local_addr != daddr)
			return -1;
		score += 4;
	}
	if (sk->bound_ifindex) {
		if (sk->bound_ifindex != dif)
			return -1;
		score += 4;
	}
	return score;
}

inline bool sk_unhashed(const sock *sk) { return hlist_nulls_unhashed(&sk->nulls_link); }

inet_hashinfo *hashinfo_of(const sock *sk) { return static_cast<inet_hashinfo *>(sk->prot->h); }

} // namespace

void inet_hashinfo_init(inet_hashinfo *h)
{
	h->bsockets = 0;
	for (int i = 0; i < INET_LHTABLE_SIZE; i++)
		INIT_HLIST_NULLS_HEAD(&h->listening_hash[i].head, i + LISTENING_NULLS_BASE);
}

sock *__inet_lookup_established(net *net, inet_hashinfo *hashinfo, __be32 saddr, __be16 sport, __be32 daddr,
				u16 hnum, int dif)
{
	u32 ports = inet_ports(sport, hnum);
	u32 hash = inet_ehashfn(net, daddr, hnum, saddr, sport);
	unsigned int slot = hash & hashinfo->ehash_mask;
	return inet_ehash_find(&hashinfo->ehash[slot], slot,
			       [=](const auto *s) { return inet_match(s, hash, saddr, daddr, ports, dif); });
}

sock *__inet_lookup_listener(net *net, inet_hashinfo *hashinfo, __be32 saddr, __be16 sport, __be32 daddr,
			     u16 hnum, int dif)
{
	unsigned int slot = inet_lhashfn(net, hnum);
	return inet_lhash_find(
		&hashinfo->listening_hash[slot], slot, [=](const sock *sk) { return compute_score(sk, hnum, daddr, dif); },
		[=] { return inet_ehashfn(net, daddr, hnum, saddr, sport); });
}

sock *inet_lookup(net *net, inet_hashinfo *hashinfo, __be32 saddr, __be16 sport, __be32 daddr, __be16 dport,
		  int dif)
{
	guard<bh_disabled> g;
	return __inet_lookup(net, hashinfo, saddr, sport, daddr, dport, dif);
}

int inet_ehash_insert(sock *sk, u32 hash, inet_timewait_sock *tw)
{
	int twrefcnt = 0;
	WARN_ON(!sk_unhashed(sk));
	sk->hash = hash;
	hlist_nulls_add_head(&sk->nulls_link, &inet_ehash_bucket_of(hashinfo_of(sk), hash)->chain);
	if (tw) {
		WARN_ON(sk->hash != tw->hash);
		twrefcnt = inet_twsk_unhash(tw);
	}
	sock_prot_inuse_add(sock_net(sk), sk->prot, 1);
	return twrefcnt;
}

int __inet_hash_nolisten(sock *sk, inet_timewait_sock *tw) { return inet_ehash_insert(sk, inet_sk_ehashfn(sk), tw); }

void inet_hash(sock *sk)
{
	if (sk->state == TCP_CLOSE)
		return;
	guard<bh_disabled> g;
	if (sk->state != TCP_LISTEN) {
		__inet_hash_nolisten(sk, nullptr);
		return;
	}
	inet_listen_insert(sk);
}

void inet_listen_insert(sock *sk)
{
	WARN_ON(!sk_unhashed(sk));
	inet_listen_hashbucket *ilb = &hashinfo_of(sk)->listening_hash[inet_lhashfn(sock_net(sk), sk->local_port)];
	hlist_nulls_add_head(&sk->nulls_link, &ilb->head);
	sock_prot_inuse_add(sock_net(sk), sk->prot, 1);
}

void inet_unhash(sock *sk)
{
	if (sk_unhashed(sk))
		return;
	guard<bh_disabled> g;
	hlist_nulls_del_init(&sk->nulls_link);
	sock_prot_inuse_add(sock_net(sk), sk->prot, -1);
}

inet_bind_bucket *inet_bind_bucket_create(kmem_cache *cachep, net *, inet_bind_hashbucket *head, u16 snum)
{
	auto *tb = static_cast<inet_bind_bucket *>(kmem_cache_alloc(cachep, GFP_ATOMIC));
	if (!tb)
		return nullptr;
	tb->port = snum;
	tb->fastreuse = 0;
	tb->fastreuseport = 0;
	tb->fastuid = 0;
	tb->num_owners = 0;
	tb->owners.first = nullptr;
	hlist_add_head(&tb->node, &head->chain);
	return tb;
}

void inet_bind_bucket_destroy(kmem_cache *cachep, inet_bind_bucket *tb)
{
	if (!hlist_empty(&tb->owners))
		return;
	hlist_del(&tb->node);
	kmem_cache_free(cachep, tb);
}

void inet_bind_hash(sock *sk, inet_bind_bucket *tb, u16 snum)
{
	__atomic_add_fetch(&hashinfo_of(sk)->bsockets, 1, __ATOMIC_RELAXED);
	sk->local_port = snum;
	hlist_add_head(&sk->bind_link, &tb->owners);
	tb->num_owners++;
	inet_csk(sk)->icsk_bind_hash = tb;
}

void inet_put_port(sock *sk)
{
	inet_hashinfo *hashinfo = hashinfo_of(sk);
	guard<bh_disabled> g;
	inet_bind_bucket *tb = inet_csk(sk)->icsk_bind_hash;
	__atomic_sub_fetch(&hashinfo->bsockets, 1, __ATOMIC_RELAXED);
	hlist_del_init(&sk->bind_link);
	tb->num_owners--;
	inet_csk(sk)->icsk_bind_hash = nullptr;
	sk->local_port = 0;
	inet_bind_bucket_destroy(hashinfo->bind_bucket_cachep, tb);
}

int __inet_inherit_port(sock *sk, sock *child)
{
	inet_hashinfo *table = hashinfo_of(sk);
	u16 port = child->local_port;
	inet_bind_hashbucket *head = &table->bhash[inet_bhashfn(sock_net(sk), port, table->bhash_size)];
	guard<bh_disabled> g;
	inet_bind_bucket *tb = inet_csk(sk)->icsk_bind_hash;
	if (tb->port != port) {
		/* A child redirected to another local port joins that port's bucket. */
		tb = inet_bind_bucket_find(head, port);
		if (!tb) {
			tb = inet_bind_bucket_create(table->bind_bucket_cachep, sock_net(sk), head, port);
			if (!tb)
				return -ENOMEM;
		}
	}
	inet_bind_hash(child, tb, port);
	return 0;
}

int __inet_check_established(inet_timewait_death_row *death_row, sock *sk, u16 lport, inet_timewait_sock **twp)
{
	__be32 daddr = sk->local_addr, saddr = sk->peer_addr;
	int dif = sk->bound_ifindex;
	u32 ports = inet_ports(sk->peer_port, lport);
	u32 hash = inet_ehashfn(sock_net(sk), daddr, lport, saddr, sk->peer_port);
	return inet_ehash_check_unique(death_row, sk, lport, twp, hash,
				       [=](const auto *s) { return inet_match(s, hash, saddr, daddr, ports, dif); });
}

int __inet_hash_connect(inet_timewait_death_row *death_row, sock *sk, u32 port_offset,
			inet_check_established_t check_established, inet_hash_fn_t hash)
{
	inet_hashinfo *hinfo = death_row->hashinfo;
	const unsigned short snum = sk->local_port;
	net *net = sock_net(sk);
	inet_bind_hashbucket *head;
	inet_bind_bucket *tb;

	if (!snum) {
		static u32 hint;
		int low, high;
		inet_get_local_port_range(&low, &high);
		u32 remaining = (u32)(high - low) + 1;
		u32 offset = hint + port_offset;
		inet_timewait_sock *tw = nullptr;
		int twrefcnt = 1;
		u16 port = 0;
		u32 i;

		local_bh_disable();
		for (i = 1; i <= remaining; i++) {
			port = (u16)(low + (i + offset) % remaining);
			if (inet_is_reserved_local_port(port))
				continue;
			head = &hinfo->bhash[inet_bhashfn(net, port, hinfo->bhash_size)];
			tb = inet_bind_bucket_find(head, port);
			if (tb) {
				/* A port bind or listen took is never shared by connect. */
				if (tb->fastreuse >= 0 || tb->fastreuseport >= 0)
					continue;
				WARN_ON(hlist_empty(&tb->owners));
				if (!check_established(death_row, sk, port, &tw))
					goto ok;
				continue;
			}
			tb = inet_bind_bucket_create(hinfo->bind_bucket_cachep, net, head, port);
			if (!tb) {
				local_bh_enable();
				return -EADDRNOTAVAIL;
			}
			tb->fastreuse = -1;
			tb->fastreuseport = -1;
			goto ok;
		}
		local_bh_enable();
		return -EADDRNOTAVAIL;

ok:
		hint += i;
		inet_bind_hash(sk, tb, port);
		if (sk_unhashed(sk)) {
			inet_sk(sk)->inet_sport = htons(port);
			twrefcnt += hash(sk, tw);
		}
		if (tw)
			twrefcnt += inet_twsk_bind_unhash(tw, hinfo);
		if (tw) {
			inet_twsk_deschedule(tw, death_row);
			while (twrefcnt) {
				twrefcnt--;
				inet_twsk_put(tw);
			}
		}
		local_bh_enable();
		return 0;
	}

	head = &hinfo->bhash[inet_bhashfn(net, snum, hinfo->bhash_size)];
	tb = inet_csk(sk)->icsk_bind_hash;
	local_bh_disable();
	if (sk->bind_link.pprev == &tb->owners.first && !sk->bind_link.next) {
		hash(sk, nullptr);
		local_bh_enable();
		return 0;
	}
	/*
	 * Another owner shares the port: the tuple must be unique, no TIME-WAIT
	 * sock handed back. The check links sk into the table the receive path
	 * changes too, so bottom halves stay off across it.
	 */
	int ret = check_established(death_row, sk, snum, nullptr);
	local_bh_enable();
	return ret;
}

int inet_hash_connect(inet_timewait_death_row *death_row, sock *sk)
{
	u32 offset = secure_ipv4_port_ephemeral(sk->local_addr, sk->peer_addr, sk->peer_port);
	return __inet_hash_connect(death_row, sk, offset, __inet_check_established, __inet_hash_nolisten);
}

bool ipv6_only_sock(const sock *sk)
{
	return sk->family == AF_INET6 && inet6_sk(sk) && inet6_sk(sk)->ipv6only;
}
