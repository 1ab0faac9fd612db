/*
 * UDP socket tables: a primary table by local port and a secondary one by
 * local address and port, the reservation of given and ephemeral ports
 * with the sharing rules, the lookup of the socket an arriving datagram
 * belongs to (by score, spreading flows over sockets that share a port),
 * and /proc/net/udp and udplite.
 *
 * A chain ends not in a null pointer but in a marker of its slot, so a
 * lockless reader that followed a socket into another chain notices and
 * starts again; the socket memory is type-stable, and a found socket is
 * taken only while its count is not 0 and scored again after.
 */
#include <net/inet_hashtables.h>
#include <net/inet_sock.h>
#include <net/net_namespace.h>
#include <net/udp.h>
#include <qarno/cred.h>
#include <qarno/errno.h>
#include <qarno/in.h>
#include <qarno/init.h>
#include <qarno/interrupt.h>
#include <qarno/jhash.h>
#include <qarno/kernel.h>
#include <qarno/net.h>
#include <qarno/large_hash.h>
#include <qarno/proc_fs.h>
#include <qarno/proc_net.h>
#include <qarno/random.h>
#include <qarno/seq_file.h>
#include <qarno/string.h>

// Keeps UDP sockets in two chained hash tables and finds them again for binding, for arriving
// datagrams and for the proc listing. udp_table_init must run first, since it plants the markers
// at which chain walks stop. Binding goes through udp_lib_get_port, which settles the port, packs
// the secondary key and the port into sk->hash and links both chains; rehash moves the secondary
// link alone, and unhash takes both out. These three turn bottom halves off while they change
// chains, whereas lookup walks under rcu_read_lock and relies on the markers, the reference count
// and a second scoring.
struct udp_table udp_table, udplite_table;

/* Above this many sockets in a primary slot, lookups try the secondary table. */
constexpr int UDP_SLOT_SCAN_MAX = 10;
// The limits also size the bitmap in udp_lib_get_port, so lowering the minimum or raising the
// maximum enlarges that array on the stack.
constexpr unsigned UDP_HTABLE_SIZE_MIN = 256, UDP_HTABLE_SIZE_MAX = 65536;

static_assert(jhash_1word(0, 0) == 0xc0b0a2c2u, "address hash of 0.0.0.0");

/* Chains */

static bool is_marker(const hlist_node *n) { return reinterpret_cast<unsigned long>(n) & 1; }
// Bit 0 tells a marker from a node, whose alignment keeps that bit clear. Slot 5 is stored as 11,
// and 11 >> 1 gives 5 back.
static unsigned long marker_slot(const hlist_node *n) { return reinterpret_cast<unsigned long>(n) >> 1; }
static hlist_node *slot_marker(unsigned long slot) { return reinterpret_cast<hlist_node *>((slot << 1) | 1); }

// The node is complete before the release store publishes it, so a lockless reader that sees n
// also sees its next. A marker at the head has no pprev to update and must not be dereferenced.
static void chain_add_head(udp_slot *slot, hlist_node *n)
{
	hlist_node *first = slot->first;
	n->next = first;
	n->pprev = &slot->first;
	if (!is_marker(first))
		first->pprev = &n->next;
	__atomic_store_n(&slot->first, n, __ATOMIC_RELEASE);
}

/* Unlinks n; its next stays, so a reader standing on it walks on. */
static void chain_del(hlist_node *n)
{
	*n->pprev = n->next;
	if (!is_marker(n->next))
		n->next->pprev = n->pprev;
	// A null pprev is what sk_hashed tests, so an unlinked socket counts as unhashed from here on.
	n->pprev = nullptr;
}

static bool sk_hashed(const sock *sk) { return sk->hash_link.pprev != nullptr; }

static sock *primary_sk(hlist_node *n) { return container_of(n, sock, hash_link); }
static sock *secondary_sk(hlist_node *n) { return container_of(n, sock, bind_link); }

// sk is set only for real nodes; when the walk runs to its end, node is left holding the marker
// and sk the last socket, if there was one.
#define udp_chain_for_each(sk, node, slot, conv) \
	for (node = (slot)->first; !is_marker(node) && ((sk = conv(node)), true); node = node->next)

static udp_slot *udp_hashslot(struct udp_table *t, unsigned num) { return &t->hash[num & t->mask]; }
static udp_slot *udp_hashslot2(struct udp_table *t, unsigned hash) { return &t->hash2[hash & t->mask]; }

// Since the port is only xored in, a key made with port 0 can be stored first and completed later.
// For the wildcard address and port 53 the key is 0xc0b0a2c2 ^ 0x35 = 0xc0b0a2f7, which is slot
// 247 of 256.
u32 udp4_portaddr_hash(__be32 saddr, unsigned int port) { return jhash_1word(saddr, 0) ^ port; }

/* Ports */

int ipv4_rcv_saddr_equal(const sock *sk1, const sock *sk2)
{
	if (ipv6_only_sock(sk2))
		return 0;
	// A zero address is the wildcard and overlaps any other; two specific addresses clash only
	// when they are equal.
	return !sk1->local_addr || !sk2->local_addr || sk1->local_addr == sk2->local_addr;
}

/* Whether sk2 keeps sk from having the port; the port itself is compared by the caller. */
static bool udp_conflict(const sock *sk, const sock *sk2, int (*saddr_comp)(const sock *, const sock *))
{
	if (sk2 == sk)
		return false;
	// Sharing needs the consent of both sockets, here and for reuse_port below, where the owner
	// must also be the same user. One socket without the flag is enough to keep the port
	// exclusive.
	if (sk2->reuse && sk->reuse)
		return false;
	if (sk2->bound_ifindex && sk->bound_ifindex && sk2->bound_ifindex != sk->bound_ifindex)
		return false;
	if (sk2->reuse_port && sk->reuse_port && sock_i_uid(const_cast<sock *>(sk2)) == sock_i_uid(const_cast<sock *>(sk)))
		return false;
	return saddr_comp(sk, sk2);
}

// Works in two modes. Without a bitmap it reports whether num is taken; with one it ignores num,
// marks each conflicting port of the slot and returns false, so one walk answers for all ports of
// the slot.
static bool udp_lib_lport_inuse(unsigned num, udp_slot *slot, const sock *sk,
				int (*saddr_comp)(const sock *, const sock *), unsigned long *bitmap, unsigned log)
{
	sock *sk2;
	hlist_node *node;
	udp_chain_for_each(sk2, node, slot, primary_sk) {
		if (!udp_conflict(sk, sk2, saddr_comp))
			continue;
		if (bitmap) {
			// Ports of one slot share their low log bits, so the remaining high bits number them.
			// With 256 slots, log is 8 and port 0x1235 sets bit 0x12, that is bit 18.
			unsigned bit = (unsigned)udp_port_hash(sk2) >> log;
			bitmap[bit / BITS_PER_LONG] |= 1ul << (bit % BITS_PER_LONG);
		} else if (udp_port_hash(sk2) == num) {
			return true;
		}
	}
	return false;
}

// A secondary chain mixes ports, because its key is address hash xor port, so the port has to be
// compared for each socket.
static bool udp_lib_lport_inuse2(unsigned num, udp_slot *slot2, const sock *sk,
				 int (*saddr_comp)(const sock *, const sock *))
{
	sock *sk2;
	hlist_node *node;
	udp_chain_for_each(sk2, node, slot2, secondary_sk) {
		if (sk2->local_port == num && udp_conflict(sk, sk2, saddr_comp))
			return true;
	}
	return false;
}

// Returns 0 with the port taken and 1 when it is refused or none is free. The upper half of
// sk->hash must hold the address key without a port on entry, as udp_v4_get_port leaves it.
int udp_lib_get_port(sock *sk, unsigned short snum, int (*saddr_comp)(const sock *, const sock *),
		     unsigned int hash2_nulladdr)
{
	struct udp_table *t = static_cast<struct udp_table *>(sk->prot->h);
	net *ns = sock_net(sk);
	udp_slot *slot;
	if (!snum) {
		int low, high;
		inet_get_local_port_range(&low, &high);
		unsigned remaining = (unsigned)(high - low) + 1;
		u32 rand = prandom_u32();
		// Scales the random number to the range without a division. For 32768 to 60999, remaining
		// is 28232, and a rand of 0x80000000 gives 32768 + 14116 = 46884.
		snum = (unsigned short)(low + (((u64)rand * remaining) >> 32));
		/* An odd multiple of the slot count: visits every port of a slot, then wraps. */
		rand = (rand | 1) * (t->mask + 1);
		// One bit for each port that can fall in a slot: at the minimum of 256 slots that is 256
		// bits, and larger tables need fewer.
		unsigned long bitmap[UDP_HTABLE_SIZE_MAX / UDP_HTABLE_SIZE_MIN / BITS_PER_LONG];
		// With 65536 slots the cast makes last equal to first, which is why the loop tests only
		// after advancing: it still visits all the slots once.
		unsigned short first = snum, last = (unsigned short)(first + t->mask + 1);
		do {
			slot = udp_hashslot(t, first);
			memset(bitmap, 0, sizeof(bitmap));
			local_bh_disable();
			udp_lib_lport_inuse(0, slot, sk, saddr_comp, bitmap, t->log);
			snum = first;
			do {
				unsigned bit = (unsigned)snum >> t->log;
				// The walk wraps through the whole 16-bit port space, so ports outside the
				// configured range turn up and must be skipped. The jump to found leaves bottom
				// halves off, as the code there expects.
				if (low <= snum && snum <= high && !((bitmap[bit / BITS_PER_LONG] >> (bit % BITS_PER_LONG)) & 1) &&
				    !inet_is_reserved_local_port(snum))
					goto found;
				snum = (unsigned short)(snum + rand);
			} while (snum != first);
			// Bottom halves get a chance to run between slots, so a long search does not hold them
			// off throughout.
			local_bh_enable();
		} while (++first != last);
		return 1;
	}
	slot = udp_hashslot(t, snum);
	local_bh_disable();
	if (slot->count > UDP_SLOT_SCAN_MAX) {
		udp_slot *slot2 = udp_hashslot2(t, udp_portaddr_hash(sk) ^ snum);
		// Both counts cover sockets on other ports too; the shorter chain is the cheaper one to
		// scan.
		if (slot->count < slot2->count)
			goto scan_primary_hash;
		if (udp_lib_lport_inuse2(snum, slot2, sk, saddr_comp))
			goto fail_unlock;
		hash2_nulladdr &= t->mask;
		if (udp_hashslot2(t, hash2_nulladdr) != slot2 &&
		    udp_lib_lport_inuse2(snum, udp_hashslot2(t, hash2_nulladdr), sk, saddr_comp))
			goto fail_unlock;
		goto found;
	}
scan_primary_hash:
	if (udp_lib_lport_inuse(snum, slot, sk, saddr_comp, nullptr, 0))
		goto fail_unlock;
found:
	sk->local_port = snum;
	// The port is mixed into the address key here, before the secondary slot is derived from it
	// below. An address key of 0xa2c2 with port 53 gives 0xa2f70035.
	sk->hash = (u32)((udp_portaddr_hash(sk) ^ snum) << 16) | snum;
	if (!sk_hashed(sk)) {
		chain_add_head(slot, &sk->hash_link);
		slot->count++;
		// The tables hold one reference for both links together; udp_lib_unhash drops it.
		sock_hold(sk);
		sock_prot_inuse_add(ns, sk->prot, 1);
		udp_slot *slot2 = udp_hashslot2(t, udp_portaddr_hash(sk));
		chain_add_head(slot2, &sk->bind_link);
		slot2->count++;
	}
	local_bh_enable();
	return 0;
fail_unlock:
	local_bh_enable();
	return 1;
}

int udp_v4_get_port(sock *sk, unsigned short snum)
{
	// With snum 0 this value goes unused, since the ephemeral search checks conflicts in primary
	// chains only.
	unsigned hash2_nulladdr = udp4_portaddr_hash(htonl(INADDR_ANY), snum);
	unsigned hash2_partial = udp4_portaddr_hash(sk->local_addr, 0);
	/* The address key alone; the port is mixed in when it is known. */
	sk->hash = (sk->hash & 0xffff) | ((hash2_partial & 0xffff) << 16);
	return udp_lib_get_port(sk, snum, ipv4_rcv_saddr_equal, hash2_nulladdr);
}

// newhash is the complete secondary key, port included. The port itself does not change, so the
// primary link stays where it is.
void udp_lib_rehash(sock *sk, u16 newhash)
{
	if (!sk_hashed(sk))
		return;
	struct udp_table *t = static_cast<struct udp_table *>(sk->prot->h);
	// The old slot must be found before sk->hash is overwritten, or the socket would be unlinked
	// from one chain while another slot's count went down.
	udp_slot *slot2 = udp_hashslot2(t, udp_portaddr_hash(sk));
	udp_slot *nslot2 = udp_hashslot2(t, newhash);
	sk->hash = ((u32)newhash << 16) | (sk->hash & 0xffff);
	if (slot2 != nslot2) {
		local_bh_disable();
		chain_del(&sk->bind_link);
		slot2->count--;
		// Relinking changes the node's next, so a reader standing on it ends at the new slot's
		// marker and starts over.
		chain_add_head(nslot2, &sk->bind_link);
		nslot2->count++;
		local_bh_enable();
	}
}

void udp_v4_rehash(sock *sk)
{
	u16 new_hash = (u16)udp4_portaddr_hash(sk->local_addr, sk->local_port);
	udp_lib_rehash(sk, new_hash);
}

// A second call finds the socket unhashed and does nothing, so the reference and the counts drop
// only once.
void udp_lib_unhash(sock *sk)
{
	if (!sk_hashed(sk))
		return;
	struct udp_table *t = static_cast<struct udp_table *>(sk->prot->h);
	udp_slot *slot = udp_hashslot(t, udp_port_hash(sk));
	udp_slot *slot2 = udp_hashslot2(t, udp_portaddr_hash(sk));
	local_bh_disable();
	chain_del(&sk->hash_link);
	slot->count--;
	// __sock_put does not free the socket, so the caller must hold a reference of its own.
	__sock_put(sk);
	sk->local_port = 0;
	sock_prot_inuse_add(sock_net(sk), sk->prot, -1);
	chain_del(&sk->bind_link);
	slot2->count--;
	local_bh_enable();
}

/* UDP sockets enter the tables only through get_port. */
void udp_lib_hash(sock *) {}

void udp_lib_close(sock *sk, long) { sk_common_release(sk); }

/* Lookup */

static u32 udp_ehashfn(__be32 laddr, u16 lport, __be32 faddr, __be16 fport)
{
	return jhash_3words(laddr, faddr, ((u32)lport << 16) | (u16)fport, inet_ehash_secret);
}

/*
 * A candidate's score; -1 disqualifies. In a secondary chain the bound
 * address must be the one searched; in a primary one a bound address
 * must match and counts.
 */
static int compute_score(sock *sk, bool secondary, __be32 saddr, __be16 sport, __be32 daddr, unsigned hnum, int dif)
{
	/* An IPv6 socket that also takes IPv4 ranks below an IPv4 one. */
	int score;
	// Each matching field below adds 4, more than the family can make up: a connected IPv6 socket
	// with 1 + 4 + 4 beats an unbound IPv4 one with 2.
	if (sk->family == PF_INET)
		score = 2;
	else if (sk->family == PF_INET6 && !ipv6_only_sock(sk))
		score = 1;
	else
		return -1;
	if (secondary) {
		// Searching with the wildcard address as daddr therefore finds just the sockets bound to
		// no address.
		if (sk->local_addr != daddr || sk->local_port != hnum)
			return -1;
	} else {
		if (udp_port_hash(sk) != hnum)
			return -1;
		if (sk->local_addr) {
			if (sk->local_addr != daddr)
				return -1;
			score += 4;
		}
	}
	// Peer address, peer port and device restrict a socket once set: a mismatch rules it out
	// instead of merely scoring lower.
	if (sk->peer_addr) {
		if (sk->peer_addr != saddr)
			return -1;
		score += 4;
	}
	if (sk->peer_port) {
		if (sk->peer_port != sport)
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

/* The best socket of one chain, with a reference; primary chains when secondary is false. */
static sock *udp_lookup_chain(udp_slot *slot, unsigned long slot_index, bool secondary, __be32 saddr, __be16 sport,
			      __be32 daddr, unsigned hnum, int dif)
{
begin:
	sock *result = nullptr;
	int badness = -1;
	u32 hash = 0;
	int matches = 0;
	hlist_node *node;
	// The acquire load pairs with the release store in chain_add_head.
	for (node = __atomic_load_n(&slot->first, __ATOMIC_ACQUIRE); !is_marker(node); node = node->next) {
		sock *sk = secondary ? secondary_sk(node) : primary_sk(node);
		int score = compute_score(sk, secondary, saddr, sport, daddr, hnum, dif);
		if (score > badness) {
			result = sk;
			badness = score;
			if (sk->reuse_port) {
				// The choice starts from a hash of the flow, so datagrams of one flow keep
				// reaching the same socket while the chain stays unchanged.
				hash = udp_ehashfn(daddr, (u16)hnum, saddr, sport);
				matches = 1;
			}
		} else if (score == badness && result && result->reuse_port) {
			matches++;
			// The k-th equal candidate replaces the current one with a chance of about 1 in k. For
			// the second, a hash of 0x60000000 doubled stays below 2^32 and takes over, while
			// 0x90000000 overflows and does not. The hash then steps on to give the next candidate
			// a fresh number.
			if (((u64)hash * (u32)matches) >> 32 == 0)
				result = sk;
			hash = hash * 1664525 + 1013904223;
		}
	}
	if (marker_slot(node) != slot_index)
		goto begin;
	if (result) {
		// A count of 0 means the socket is already being released; the search reports no socket
		// instead of trying the next best.
		if (!sock_hold_unless_zero(result)) {
			result = nullptr;
		} else {
			// Before the reference was taken, the memory could have become another socket. A lower
			// score now means the choice no longer holds, so it is dropped and the chain walked
			// again.
			int score = compute_score(result, secondary, saddr, sport, daddr, hnum, dif);
			if (score < badness) {
				sock_put(result);
				goto begin;
			}
		}
	}
	return result;
}

// Returns a referenced socket that the caller must release with sock_put, or null when none
// matches.
sock *__udp4_lib_lookup(net *, __be32 saddr, __be16 sport, __be32 daddr, __be16 dport, int dif,
			struct udp_table *t)
{
	unsigned short hnum = ntohs(dport);
	unsigned slotnum = hnum & t->mask;
	udp_slot *slot = &t->hash[slotnum];
	sock *result;
	rcu_read_lock();
	if (slot->count > UDP_SLOT_SCAN_MAX) {
		// The index is masked here because the chain walk compares it with the slot number in the
		// marker, not with the full key.
		unsigned hash2 = udp4_portaddr_hash(daddr, hnum) & t->mask;
		udp_slot *slot2 = &t->hash2[hash2];
		if (slot->count < slot2->count)
			goto begin;
		result = udp_lookup_chain(slot2, hash2, true, saddr, sport, daddr, hnum, dif);
		// The wildcard chain is tried only after the specific address found nothing, so a socket
		// bound to daddr wins over any wildcard one whatever their scores.
		if (!result) {
			hash2 = udp4_portaddr_hash(htonl(INADDR_ANY), hnum) & t->mask;
			slot2 = &t->hash2[hash2];
			if (slot->count < slot2->count)
				goto begin;
			result = udp_lookup_chain(slot2, hash2, true, saddr, sport, htonl(INADDR_ANY), hnum, dif);
		}
		rcu_read_unlock();
		return result;
	}
begin:
	result = udp_lookup_chain(slot, slotnum, false, saddr, sport, daddr, hnum, dif);
	rcu_read_unlock();
	return result;
}

sock *udp4_lib_lookup(net *ns, __be32 saddr, __be16 sport, __be32 daddr, __be16 dport, int dif)
{
	return __udp4_lib_lookup(ns, saddr, sport, daddr, dport, dif, &udp_table);
}

/* Sizing */

constinit unsigned long uhash_entries;

static int __init set_uhash_entries(char *str)
{
	unsigned long n;
	/* Not a number as a whole: the option has no effect. */
	if (!str || kstrtoul(str, 0, &n))
		return 0;
	// A request for 100 becomes 256, while 0, the value without the option, stays 0.
	if (n && n < UDP_HTABLE_SIZE_MIN)
		n = UDP_HTABLE_SIZE_MIN;
	uhash_entries = n;
	return 1;
}
__setup("uhash_entries=", set_uhash_entries, 078);

void udp_table_init(struct udp_table *table, const char *name)
{
	// The bucket size is that of two slots, so a single allocation holds both tables, with hash2
	// as its second half.
	table->hash = static_cast<udp_slot *>(alloc_large_system_hash(name, 2 * sizeof(udp_slot), uhash_entries, 21, 0,
									 &table->log, &table->mask, UDP_HTABLE_SIZE_MIN,
									 UDP_HTABLE_SIZE_MAX));
	table->hash2 = table->hash + (table->mask + 1);
	table->name = name;
	for (unsigned i = 0; i <= table->mask; i++) {
		table->hash[i].first = slot_marker(i);
		table->hash[i].count = 0;
		table->hash2[i].first = slot_marker(i);
		table->hash2[i].count = 0;
	}
}

/* /proc/net/udp and udplite */

struct udp_iter_state {
	seq_net_private p;
	struct udp_table *table;
	// A value above the mask means that no slot is held and bottom halves are on; udp_seq_stop
	// depends on this.
	int bucket;
};

// When a socket is returned, bottom halves stay off and bucket names its slot. On null they are on
// again and bucket is past the last slot.
static sock *udp_get_first(seq_file *seq, int start)
{
	auto *state = static_cast<udp_iter_state *>(seq->private_data);
	struct udp_table *t = state->table;
	for (state->bucket = start; state->bucket <= (int)t->mask; state->bucket++) {
		udp_slot *slot = &t->hash[state->bucket];
		if (is_marker(slot->first))
			continue;
		local_bh_disable();
		sock *sk;
		hlist_node *node;
		udp_chain_for_each(sk, node, slot, primary_sk) {
			if (sk->family == PF_INET)
				return sk;
		}
		local_bh_enable();
	}
	return nullptr;
}

static sock *udp_get_next(seq_file *seq, sock *sk)
{
	auto *state = static_cast<udp_iter_state *>(seq->private_data);
	for (hlist_node *node = sk->hash_link.next; !is_marker(node); node = node->next) {
		sk = primary_sk(node);
		if (sk->family == PF_INET)
			return sk;
	}
	// Leaves the finished slot before udp_get_first enters the next, keeping disable and enable
	// paired.
	if (state->bucket <= (int)state->table->mask)
		local_bh_enable();
	return udp_get_first(seq, state->bucket + 1);
}

static void *udp_seq_start(seq_file *seq, loff_t *pos)
{
	auto *state = static_cast<udp_iter_state *>(seq->private_data);
	// Set before the header case returns, so that a stop right after it does not enable bottom
	// halves that were never disabled.
	state->bucket = (int)state->table->mask + 1;
	if (!*pos)
		return SEQ_START_TOKEN;
	// Position 0 is the header and position 1 the first socket. At position 3, n is 2 and the loop
	// steps twice from the first socket.
	loff_t n = *pos - 1;
	sock *sk = udp_get_first(seq, 0);
	while (sk && n--)
		sk = udp_get_next(seq, sk);
	return sk;
}

static void *udp_seq_next(seq_file *seq, void *v, loff_t *pos)
{
	++*pos;
	return v == SEQ_START_TOKEN ? udp_get_first(seq, 0) : udp_get_next(seq, static_cast<sock *>(v));
}

static void udp_seq_stop(seq_file *seq, void *)
{
	auto *state = static_cast<udp_iter_state *>(seq->private_data);
	if (state->bucket <= (int)state->table->mask)
		local_bh_enable();
}

// Addresses are printed as stored in network order while ports go through ntohs, so on a
// little-endian machine loopback shows as 0100007F. The timer, retransmit and timeout columns are
// constant zeros.
void udp4_format_sock(sock *sk, seq_file *f, int bucket, int *len)
{
	inet_sock *inet = inet_sk(sk);
	*len = seq_printf(f, "%5d: %08X:%04X %08X:%04X %02X %08X:%08X %02X:%08lX %08X %5d %8d %lu %d %pK %d", bucket,
			  sk->local_addr, ntohs(inet->inet_sport), sk->peer_addr, ntohs(sk->peer_port), sk->state,
			  sk_wmem_alloc_get(sk), sk_rmem_alloc_get(sk), 0, 0ul, 0, (int)uid_out(sock_i_uid(sk)), 0,
			  sock_i_ino(sk), __atomic_load_n(&sk->refcount, __ATOMIC_RELAXED), sk,
			  __atomic_load_n(&sk->drops, __ATOMIC_RELAXED));
}

static int udp4_seq_show(seq_file *seq, void *v)
{
	if (v == SEQ_START_TOKEN) {
		seq_printf(seq, "%-127s\n",
			   "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout "
			   "inode ref pointer drops");
		return 0;
	}
	auto *state = static_cast<udp_iter_state *>(seq->private_data);
	size_t before = seq->count;
	int len;
	udp4_format_sock(static_cast<sock *>(v), seq, state->bucket, &len);
	int written = (int)(seq->count - before);
	// Pads the entry to 127 characters before the newline, as the header is: after 110 characters,
	// 17 blanks follow.
	seq_printf(seq, "%*s\n", 127 - written, "");
	return 0;
}

constexpr seq_operations udp_seq_ops = {
	.start = udp_seq_start,
	.stop = udp_seq_stop,
	.next = udp_seq_next,
	.show = udp4_seq_show,
};

// The table is a template argument because an open handler receives only the inode and the file;
// each table gets its own instance.
template <struct udp_table *T>
static int udp_seq_open(inode *i, file *f)
{
	int err = seq_open_net(i, f, &udp_seq_ops, sizeof(udp_iter_state));
	if (!err) {
		auto *state = static_cast<udp_iter_state *>(static_cast<seq_file *>(f->private_data)->private_data);
		state->table = T;
	}
	return err;
}

constexpr file_operations udp_seq_fops = seq_net_file_operations(udp_seq_open<&udp_table>);
constexpr file_operations udplite_seq_fops = seq_net_file_operations(udp_seq_open<&udplite_table>);

static int udp4_proc_init_net(net *ns) { return proc_create("udp", 0444, ns->proc_net, &udp_seq_fops) ? 0 : -ENOMEM; }
static void udp4_proc_exit_net(net *ns) { remove_proc_entry("udp", ns->proc_net); }
static pernet_operations udp4_net_ops = {.init = udp4_proc_init_net, .exit = udp4_proc_exit_net};

int udp4_proc_init() { return register_pernet_subsys(&udp4_net_ops); }
void udp4_proc_exit() { unregister_pernet_subsys(&udp4_net_ops); }

static int udplite4_proc_init_net(net *ns)
{
	return proc_create("udplite", 0444, ns->proc_net, &udplite_seq_fops) ? 0 : -ENOMEM;
}
static void udplite4_proc_exit_net(net *ns) { remove_proc_entry("udplite", ns->proc_net); }
static pernet_operations udplite4_net_ops = {.init = udplite4_proc_init_net, .exit = udplite4_proc_exit_net};

int udplite4_proc_init() { return register_pernet_subsys(&udplite4_net_ops); }
