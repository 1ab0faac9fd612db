/*
 * The netlink family: per-protocol tables of sockets by port id, group
 * subscriptions with the listener bitmaps, the user socket calls and the
 * kernel sockets through which services take requests. Delivery, acks
 * and dumps are in delivery.cpp and messages.cpp.
 */
#include "internal.h"
#include <net/net_namespace.h>
#include <net/scm.h>
#include <net/sock.h>
#include <qarno/bug.h>
#include <qarno/capability.h>
#include <qarno/cred.h>
#include <qarno/errno.h>
#include <qarno/file.h>
#include <qarno/init.h>
#include <qarno/irqflags.h>
#include <qarno/jhash.h>
#include <qarno/jiffies.h>
#include <qarno/kernel.h>
#include <qarno/bootmem.h>
#include <qarno/dcache.h>
#include <qarno/rtnetlink.h>
#include <qarno/sched/core.h>
#include <qarno/kmod.h>
#include <qarno/mm.h>
#include <qarno/module.h>
#include <qarno/net.h>
#include <qarno/notifier.h>
#include <qarno/printk.h>
#include <qarno/proc_fs.h>
#include <qarno/random.h>
#include <qarno/sched.h>
#include <qarno/security.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <qarno/uaccess.h>

// Implements the netlink socket family over an array with one entry per protocol, holding a port
// hash, the subscribed sockets, the listener masks and a registration count. Changes are made
// between netlink_table_grab and netlink_table_ungrab, while readers use netlink_lock_table and
// netlink_unlock_table. A user socket needs a registered protocol, gets its port from bind or by
// autobind on connect or send, and may then join groups, which recomputes the masks. Kernel
// sockets sit at port 0 and register the protocol. netlink_proto_init builds the array, and
// nothing here works before that.
constinit nl_table_entry *nl_table;

namespace {

void *kzalloc_nl(size_t size, gfp_t gfp) { return kmalloc(size, gfp | __GFP_ZERO); }

// Counts the readers now inside the table. It is changed with interrupts off, and a writer may go
// on when it is 0.
constinit int nl_table_users;
constinit DECLARE_WAIT_QUEUE_HEAD(nl_table_wait);
// Next port id to try when a process id is taken. Values run downwards from -4097, which as a u32
// is 4294963199, far from usual process ids.
constinit s32 rover = -4097;
constinit ATOMIC_NOTIFIER_HEAD(netlink_chain);

constexpr unsigned long REHASH_INTERVAL = 10 * 60 * HZ;

} // namespace

extern proto netlink_proto;
extern const socket_ops netlink_ops;

// Returns with local interrupts off and no reader counted, and the caller must not sleep until
// netlink_table_ungrab. This is why allocations made in between use GFP_ATOMIC. The caller itself
// must be able to sleep, since it may have to wait for readers.
void netlink_table_grab()
{
	local_irq_disable();
	if (__atomic_load_n(&nl_table_users, __ATOMIC_RELAXED)) {
		DEFINE_WAIT(wait);
		for (;;) {
			// The task joins the wait queue before it looks at the count again. In the other
			// order, a last reader leaving between the test and the sleep would wake nobody and
			// the writer would hang.
			prepare_to_wait_exclusive(&nl_table_wait, &wait, TASK_UNINTERRUPTIBLE);
			if (__atomic_load_n(&nl_table_users, __ATOMIC_RELAXED) == 0)
				break;
			local_irq_enable();
			schedule();
			local_irq_disable();
		}
		finish_wait(&nl_table_wait, &wait);
	}
}

void netlink_table_ungrab()
{
	local_irq_enable();
	// Other writers may be asleep on the same queue, so the next one is woken here too.
	wake_up(&nl_table_wait);
}

// A reader is just counted and runs on with its former interrupt state. It must not call
// netlink_table_grab before it unlocks, for it would wait for itself.
void netlink_lock_table()
{
	unsigned long flags = local_irq_save();
	nl_table_users++;
	local_irq_restore(flags);
}

void netlink_unlock_table()
{
	unsigned long flags = local_irq_save();
	bool last = --nl_table_users == 0;
	local_irq_restore(flags);
	if (last)
		wake_up(&nl_table_wait);
}

namespace {

hlist_head *nl_portid_hashfn(nl_portid_hash *hash, u32 portid)
{
	return &hash->table[jhash_1word(portid, hash->rnd) & hash->mask];
}

// Tables up to a page come from kmalloc, larger ones as whole pages of order log2(size /
// PAGE_SIZE): four pages give order 2. nl_portid_hash_free makes the same choice from the size, so
// it must be given the size used here.
hlist_head *nl_portid_hash_zalloc(size_t size)
{
	if (size <= PAGE_SIZE)
		return static_cast<hlist_head *>(kzalloc_nl(size, GFP_ATOMIC));
	return reinterpret_cast<hlist_head *>(__get_free_pages(GFP_ATOMIC | __GFP_ZERO, (unsigned)__builtin_ctz((unsigned)(size / PAGE_SIZE))));
}

void nl_portid_hash_free(hlist_head *table, size_t size)
{
	if (size <= PAGE_SIZE)
		kfree(table);
	else
		free_pages((unsigned long)table, (unsigned)__builtin_ctz((unsigned)(size / PAGE_SIZE)));
}

// Moves every socket into a new table, twice as large if grow is set, under a fresh random seed.
// Returns 0 with the old table untouched when the largest shift is reached or memory is short. The
// caller holds the table, and any bucket pointer it had is stale after a return of 1.
int nl_portid_hash_rehash(nl_portid_hash *hash, bool grow)
{
	unsigned int omask = hash->mask, mask = omask, shift = hash->shift;
	size_t osize = (omask + 1) * sizeof(hlist_head), size = osize;
	if (grow) {
		if (++shift > hash->max_shift)
			return 0;
		// The mask stays one less than the bucket count: 3 becomes 7 as four buckets become eight.
		mask = mask * 2 + 1;
		size *= 2;
	}
	hlist_head *table = nl_portid_hash_zalloc(size);
	if (!table)
		return 0;
	hlist_head *otable = hash->table;
	hash->table = table;
	hash->mask = mask;
	hash->shift = shift;
	get_random_bytes(&hash->rnd, sizeof(hash->rnd));
	for (unsigned int i = 0; i <= omask; i++) {
		hlist_node *n = otable[i].first;
		while (n) {
			// Adding the node to its new chain overwrites its next pointer, so that is read first.
			hlist_node *next = n->next;
			::sock *sk = hlist_entry(n, sock, hash_link);
			hlist_add_head(n, nl_portid_hashfn(hash, nlk_sk(sk)->portid));
			n = next;
		}
	}
	nl_portid_hash_free(otable, osize);
	hash->rehash_time = jiffies + REHASH_INTERVAL;
	return 1;
}

/* Grows the hash when chains average more than one, or reseeds when one is long. */
int nl_portid_hash_dilute(nl_portid_hash *hash, int len)
{
	// With 4 buckets (shift 2), 7 entries give an average of 1 and no growth, while 8 give 2 and
	// the table doubles. If it can't grow, a chain longer than the average still gets a new seed,
	// at most once per REHASH_INTERVAL.
	int avg = (int)(hash->entries >> hash->shift);
	if (avg > 1 && nl_portid_hash_rehash(hash, true))
		return 1;
	if (len > avg && time_after(jiffies, hash->rehash_time)) {
		nl_portid_hash_rehash(hash, false);
		return 1;
	}
	return 0;
}

// The caller must hold the table. Sockets of all namespaces share one hash per protocol, so the
// port id alone does not identify a socket.
sock *__netlink_lookup(nl_portid_hash *hash, u32 portid, net *net)
{
	for (hlist_node *n = nl_portid_hashfn(hash, portid)->first; n; n = n->next) {
		::sock *sk = hlist_entry(n, sock, hash_link);
		if (sock_net(sk) == net && nlk_sk(sk)->portid == portid)
			return sk;
	}
	return nullptr;
}

// Gives the socket its port and hashes it. -EADDRINUSE means that the port is taken in this
// namespace, -EBUSY that this socket already has a nonzero port; netlink_autobind relies on the
// difference.
int netlink_insert(sock *sk, net *net, u32 portid)
{
	nl_portid_hash *hash = &nl_table[sk->protocol].hash;
	int err = -EADDRINUSE, len = 0;
	netlink_table_grab();
	hlist_head *head = nl_portid_hashfn(hash, portid);
	for (hlist_node *n = head->first; n; n = n->next) {
		::sock *osk = hlist_entry(n, sock, hash_link);
		if (sock_net(osk) == net && nlk_sk(osk)->portid == portid)
			goto out;
		len++;
	}
	err = -EBUSY;
	if (nlk_sk(sk)->portid)
		goto out;
	// Diluting may replace the table or the seed, so the bucket has to be worked out again.
	if (len && nl_portid_hash_dilute(hash, len))
		head = nl_portid_hashfn(hash, portid);
	hash->entries++;
	nlk_sk(sk)->portid = portid;
	hlist_add_head(&sk->hash_link, head);
	err = 0;
out:
	netlink_table_ungrab();
	return err;
}

void netlink_remove(sock *sk)
{
	netlink_table_grab();
	if (!hlist_unhashed(&sk->hash_link)) {
		hlist_del_init(&sk->hash_link);
		nl_table[sk->protocol].hash.entries--;
	}
	// The count itself is left alone, because netlink_release tests it later to decide whether the
	// listener masks need recomputing.
	if (nlk_sk(sk)->subscriptions) {
		hlist_del_init(&sk->bind_link);
	}
	netlink_table_ungrab();
}

// Tries the caller's process id first and then values from rover until a port is free. The table
// is released between the lookup and netlink_insert, so another socket can take the port in the
// gap; -EADDRINUSE then starts another round.
int netlink_autobind(socket *sock)
{
	::sock *sk = sock->sk;
	net *net = sock_net(sk);
	nl_portid_hash *hash = &nl_table[sk->protocol].hash;
	s32 portid = task_tgid_vnr(current);
	for (;;) {
		_cond_resched();
		netlink_table_grab();
		bool taken = __netlink_lookup(hash, (u32)portid, net) != nullptr;
		if (taken) {
			portid = rover--;
			if (rover > -4097)
				rover = -4097;
		}
		netlink_table_ungrab();
		if (taken)
			continue;
		int err = netlink_insert(sk, net, (u32)portid);
		if (err == -EADDRINUSE)
			continue;
		/* Another call bound the socket meanwhile. */
		if (err == -EBUSY)
			err = 0;
		return err;
	}
}

/* Grows the socket's group bitmap to the protocol's group count. */
int netlink_realloc_groups(sock *sk)
{
	nl_sock *nlk = nlk_sk(sk);
	int err = 0;
	netlink_table_grab();
	unsigned int groups = nl_table[sk->protocol].groups;
	if (!nl_table[sk->protocol].registered) {
		err = -ENOENT;
	} else if (nlk->ngroups < groups) {
		// If krealloc fails, the old bitmap is still valid and stays in use.
		unsigned long *new_groups =
			static_cast<unsigned long *>(krealloc(nlk->groups, NLGRPSZ(groups), GFP_ATOMIC));
		if (!new_groups) {
			err = -ENOMEM;
		} else {
			// Just the added tail is cleared; the memberships in front of it must survive.
			memset((char *)new_groups + NLGRPSZ(nlk->ngroups), 0, NLGRPSZ(groups) - NLGRPSZ(nlk->ngroups));
			nlk->groups = new_groups;
			nlk->ngroups = groups;
		}
	}
	netlink_table_ungrab();
	return err;
}

// Turns a group number into its bit in a 32-bit address mask: group 3 gives 4, and 0, meaning no
// group, gives 0.
u32 netlink_group_mask(u32 group) { return group ? 1u << (group - 1) : 0; }

void netlink_sock_destruct(sock *sk)
{
	nl_sock *nlk = nlk_sk(sk);
	// A dump was still under way when the last reference went, so its done hook gets the chance to
	// release what it holds before the callback is destroyed.
	if (nlk->cb) {
		if (nlk->cb->done)
			nlk->cb->done(nlk->cb);
		netlink_destroy_callback(nlk->cb);
		nlk->cb = nullptr;
	}
	skb_queue_purge(&sk->receive_queue);
	if (!sock_flag(sk, SKF_DEAD)) {
		printk(KERN_ERR "Freeing alive netlink socket %p\n", sk);
		return;
	}
	WARN_ON(__atomic_load_n(&sk->rmem_alloc, __ATOMIC_RELAXED));
	WARN_ON(__atomic_load_n(&sk->wmem_alloc, __ATOMIC_RELAXED));
	WARN_ON(nlk->groups);
}

int __netlink_create(net *net, socket *sock, mutex *cb_mutex, int protocol)
{
	sock->ops = &netlink_ops;
	::sock *sk = sk_alloc(net, PF_NETLINK, GFP_KERNEL, &netlink_proto);
	if (!sk)
		return -ENOMEM;
	sock_init_data(sock, sk);
	INIT_HLIST_NODE(&sk->hash_link);
	INIT_HLIST_NODE(&sk->bind_link);
	nl_sock *nlk = nlk_sk(sk);
	mutex_init(&nlk->cb_def_mutex);
	// A protocol can share one mutex among the dumps of its sockets; without it, the socket uses
	// its own.
	nlk->cb_mutex = cb_mutex ? cb_mutex : &nlk->cb_def_mutex;
	init_waitqueue_head(&nlk->wait);
	sk->destruct = netlink_sock_destruct;
	sk->protocol = (u32)protocol;
	return 0;
}

int netlink_create(net *net, socket *sock, int protocol, int)
{
	sock->state = SS_UNCONNECTED;
	if (sock->type != SOCK_RAW && sock->type != SOCK_DGRAM)
		return -ESOCKTNOSUPPORT;
	if (protocol < 0 || protocol >= MAX_LINKS)
		return -EPROTONOSUPPORT;
	netlink_lock_table();
	if (!nl_table[protocol].registered) {
		// The reader count has to be dropped while the module loads: its kernel socket is
		// registered under netlink_table_grab, which would wait for this reader for ever. The
		// entry is then tested afresh, as loading may have failed.
		netlink_unlock_table();
		request_module("net-pf-%d-proto-%d", PF_NETLINK, protocol);
		netlink_lock_table();
	}
	int err = 0;
	::module *module = nullptr;
	mutex *cb_mutex = nullptr;
	void (*bind)(int) = nullptr;
	// The reference keeps the protocol's module loaded as long as the user socket exists;
	// netlink_release gives it back.
	if (nl_table[protocol].registered && try_module_get(nl_table[protocol].module))
		module = nl_table[protocol].module;
	else
		err = -EPROTONOSUPPORT;
	if (!err) {
		cb_mutex = nl_table[protocol].cb_mutex;
		bind = nl_table[protocol].bind;
	}
	netlink_unlock_table();
	if (err)
		return err;
	err = __netlink_create(net, sock, cb_mutex, protocol);
	if (err) {
		module_put(module);
		return err;
	}
	sock_prot_inuse_add(net, &netlink_proto, 1);
	nl_sock *nlk = nlk_sk(sock->sk);
	nlk->flags |= NETLINK_INUSE_COUNTED;
	nlk->module = module;
	nlk->netlink_bind = bind;
	return 0;
}

int netlink_release(socket *sock)
{
	::sock *sk = sock->sk;
	// A socket whose creation failed in sk_alloc has no sock, and releasing it must still work.
	if (!sk)
		return 0;
	// Taken out of the hash first, so that no new lookup finds the socket while it is torn down.
	netlink_remove(sk);
	sock_orphan(sk);
	nl_sock *nlk = nlk_sk(sk);
	wake_up_interruptible_all(&nlk->wait);
	skb_queue_purge(&sk->write_queue);
	if (nlk->portid) {
		netlink_notify n = { .net = sock_net(sk), .portid = (int)nlk->portid, .protocol = (int)sk->protocol };
		atomic_notifier_call_chain(&netlink_chain, NETLINK_URELEASE, &n);
	}
	module_put(nlk->module);
	netlink_table_grab();
	if (nlk->flags & NETLINK_KERNEL_SOCKET) {
		nl_table_entry *e = &nl_table[sk->protocol];
		BUG_ON(e->registered == 0);
		// The last kernel socket of the protocol ends its registration. The masks go through RCU
		// because netlink_has_listeners may still be reading them.
		if (--e->registered == 0) {
			nl_listeners *old = e->listeners;
			e->listeners = nullptr;
			if (old)
				call_rcu_sched(&old->rcu, [](rcu_callback *h) { kfree(container_of(h, nl_listeners, rcu)); });
			e->module = nullptr;
			e->bind = nullptr;
			e->flags = 0;
			e->registered = 0;
		}
	} else if (nlk->subscriptions) {
		netlink_update_listeners(sk);
	}
	netlink_table_ungrab();
	kfree(nlk->groups);
	// The destructor warns about a bitmap that is still set.
	nlk->groups = nullptr;
	/* Kernel sockets are not in the figure: only what was counted is taken off. */
	if (nlk->flags & NETLINK_INUSE_COUNTED)
		sock_prot_inuse_add(sock_net(sk), &netlink_proto, -1);
	sock->sk = nullptr;
	sock_put(sk);
	return 0;
}

int netlink_bind(socket *sock, sockaddr *addr, int addr_len)
{
	::sock *sk = sock->sk;
	net *net = sock_net(sk);
	nl_sock *nlk = nlk_sk(sk);
	auto *nladdr = reinterpret_cast<sockaddr_nl *>(addr);
	if (addr_len < (int)sizeof(sockaddr_nl) || nladdr->nl_family != AF_NETLINK)
		return -EINVAL;
	int err;
	if (nladdr->nl_groups) {
		if (!netlink_capable(sock, NL_CFG_F_NONROOT_RECV))
			return -EPERM;
		err = netlink_realloc_groups(sk);
		if (err)
			return err;
	}
	// A port can't be changed once given. Binding again is allowed with the same id, but 0 is then
	// refused like any other value.
	if (nlk->portid) {
		if (nladdr->nl_pid != nlk->portid)
			return -EINVAL;
	} else {
		err = nladdr->nl_pid ? netlink_insert(sk, net, nladdr->nl_pid) : netlink_autobind(sock);
		if (err)
			return err;
	}
	// Nothing is asked for and nothing in the first 32 groups is set, so there is nothing to
	// change. Past this point the bitmap exists: either it was there or netlink_realloc_groups has
	// just made it.
	if (!nladdr->nl_groups && (nlk->groups == nullptr || !(u32)nlk->groups[0]))
		return 0;
	netlink_table_grab();
	// An address can name the first 32 groups, so just their share of the count is replaced. With
	// groups 1, 2 and 40 joined, binding to mask 4 gives 3 + 1 - 2 = 2, and group 40 stays.
	netlink_update_subscriptions(sk, nlk->subscriptions + __builtin_popcount(nladdr->nl_groups) -
						 __builtin_popcount((u32)nlk->groups[0]));
	nlk->groups[0] = (nlk->groups[0] & ~0xffffffffUL) | nladdr->nl_groups;
	netlink_update_listeners(sk);
	netlink_table_ungrab();
	// The protocol's hook runs after the table is released, once for each of the first 32 groups
	// now set, including those joined before. It counts groups from 1.
	if (nlk->netlink_bind && nlk->groups[0]) {
		for (int i = 0; i < (int)nlk->ngroups && i < 32; i++)
			if ((nlk->groups[0] >> i) & 1)
				nlk->netlink_bind(i + 1);
	}
	return 0;
}

int netlink_connect(socket *sock, sockaddr *addr, int alen, int)
{
	::sock *sk = sock->sk;
	nl_sock *nlk = nlk_sk(sk);
	auto *nladdr = reinterpret_cast<sockaddr_nl *>(addr);
	if (alen < (int)sizeof(addr->sa_family))
		return -EINVAL;
	if (addr->sa_family == AF_UNSPEC) {
		sk->state = NETLINK_UNCONNECTED;
		nlk->dst_portid = 0;
		nlk->dst_group = 0;
		return 0;
	}
	if (addr->sa_family != AF_NETLINK)
		return -EINVAL;
	/* The groups field lies beyond a two-byte address. */
	if (alen < (int)sizeof(sockaddr_nl))
		return -EINVAL;
	if (nladdr->nl_groups && !netlink_capable(sock, NL_CFG_F_NONROOT_SEND))
		return -EPERM;
	int err = 0;
	if (!nlk->portid)
		err = netlink_autobind(sock);
	if (err == 0) {
		sk->state = NETLINK_CONNECTED;
		nlk->dst_portid = nladdr->nl_pid;
		// One destination group is kept, the lowest bit set: mask 12 gives group 3, and 0 gives no
		// group.
		nlk->dst_group = (u32)__builtin_ffs((int)nladdr->nl_groups);
	}
	return err;
}

int netlink_getname(socket *sock, sockaddr *addr, int *addr_len, int peer)
{
	::sock *sk = sock->sk;
	nl_sock *nlk = nlk_sk(sk);
	auto *nladdr = reinterpret_cast<sockaddr_nl *>(addr);
	nladdr->nl_family = AF_NETLINK;
	nladdr->nl_pad = 0;
	*addr_len = sizeof(*nladdr);
	if (peer) {
		nladdr->nl_pid = nlk->dst_portid;
		nladdr->nl_groups = netlink_group_mask(nlk->dst_group);
	} else {
		nladdr->nl_pid = nlk->portid;
		nladdr->nl_groups = nlk->groups ? (u32)nlk->groups[0] : 0;
	}
	return 0;
}

int netlink_setsockopt(socket *sock, int level, int optname, char *optval, unsigned int optlen)
{
	::sock *sk = sock->sk;
	nl_sock *nlk = nlk_sk(sk);
	if (level != SOL_NETLINK)
		return -ENOPROTOOPT;
	int val = 0;
	// An option shorter than an int is not an error here; it leaves val at 0, which clears a flag
	// and is refused as a group number.
	if (optlen >= sizeof(int) && user_read_value(val, reinterpret_cast<int *>(optval)))
		return -EFAULT;
	auto set_flag = [&](u32 f) {
		if (val)
			nlk->flags |= f;
		else
			nlk->flags &= ~f;
	};
	switch (optname) {
	case NETLINK_PKTINFO:
		set_flag(NETLINK_RECV_PKTINFO);
		return 0;
	case NETLINK_ADD_MEMBERSHIP:
	case NETLINK_DROP_MEMBERSHIP: {
		if (!netlink_capable(sock, NL_CFG_F_NONROOT_RECV))
			return -EPERM;
		int err = netlink_realloc_groups(sk);
		if (err)
			return err;
		if (!val || (unsigned)val - 1 >= nlk->ngroups)
			return -EINVAL;
		netlink_table_grab();
		// Groups count from 1 and each array element carries 32 of them: group 33 is bit 0 of
		// element 1.
		unsigned int bit = (unsigned)val - 1;
		bool old = (nlk->groups[bit / 32] >> (bit % 32)) & 1;
		bool on = optname == NETLINK_ADD_MEMBERSHIP;
		// Joining a group twice adds 1 - 1 = 0, and leaving one never joined adds 0 - 0, so the
		// count always matches the bits.
		netlink_update_subscriptions(sk, nlk->subscriptions + on - old);
		if (on)
			nlk->groups[bit / 32] |= 1UL << (bit % 32);
		else
			nlk->groups[bit / 32] &= ~(1UL << (bit % 32));
		netlink_update_listeners(sk);
		netlink_table_ungrab();
		if (nlk->netlink_bind && on)
			nlk->netlink_bind(val);
		return 0;
	}
	case NETLINK_BROADCAST_ERROR:
		set_flag(NETLINK_BROADCAST_SEND_ERROR);
		return 0;
	case NETLINK_NO_ENOBUFS:
		if (val) {
			nlk->flags |= NETLINK_RECV_NO_ENOBUFS;
			// The socket no longer wants overruns reported, so the present congestion is ended and
			// waiting senders are woken.
			clear_bit(NETLINK_CONGESTED, &nlk->state);
			wake_up_interruptible(&nlk->wait);
		} else {
			nlk->flags &= ~NETLINK_RECV_NO_ENOBUFS;
		}
		return 0;
	default:
		return -ENOPROTOOPT;
	}
}

int netlink_getsockopt(socket *sock, int level, int optname, char *optval, int *optlen)
{
	nl_sock *nlk = nlk_sk(sock->sk);
	if (level != SOL_NETLINK)
		return -ENOPROTOOPT;
	int len;
	if (user_read_value(len, optlen))
		return -EFAULT;
	if (len < 0)
		return -EINVAL;
	u32 flag;
	switch (optname) {
	case NETLINK_PKTINFO:
		flag = NETLINK_RECV_PKTINFO;
		break;
	case NETLINK_BROADCAST_ERROR:
		flag = NETLINK_BROADCAST_SEND_ERROR;
		break;
	case NETLINK_NO_ENOBUFS:
		flag = NETLINK_RECV_NO_ENOBUFS;
		break;
	default:
		return -ENOPROTOOPT;
	}
	if (len < (int)sizeof(int))
		return -EINVAL;
	int val = (nlk->flags & flag) ? 1 : 0;
	// A larger buffer is accepted, but the length reported back is that of the int written.
	len = sizeof(int);
	if (user_write_value(len, optlen) || user_write_value(val, reinterpret_cast<int *>(optval)))
		return -EFAULT;
	return 0;
}

int netlink_sendmsg(kiocb *, socket *sock, msghdr *msg, size_t len)
{
	::sock *sk = sock->sk;
	nl_sock *nlk = nlk_sk(sk);
	auto *addr = static_cast<sockaddr_nl *>(msg->msg_name);
	if (msg->msg_flags & MSG_OOB)
		return -EOPNOTSUPP;
	scm_cookie scm = {};
	int err = msg->msg_controllen ? __scm_send(sock, msg, &scm) : 0;
	if (err < 0)
		return err;
	u32 dst_portid, dst_group;
	if (msg->msg_namelen) {
		err = -EINVAL;
		if (msg->msg_namelen < (int)sizeof(sockaddr_nl) || addr->nl_family != AF_NETLINK)
			goto out;
		dst_portid = addr->nl_pid;
		dst_group = (u32)__builtin_ffs((int)addr->nl_groups);
		err = -EPERM;
		if ((dst_group || dst_portid) && !netlink_capable(sock, NL_CFG_F_NONROOT_SEND))
			goto out;
	} else {
		dst_portid = nlk->dst_portid;
		dst_group = nlk->dst_group;
	}
	// Receivers see the sender's port, so an unbound socket gets one before its first message.
	if (!nlk->portid) {
		err = netlink_autobind(sock);
		if (err)
			goto out;
	}
	{
		err = -EMSGSIZE;
		if (len > (size_t)(sk->sndbuf - 32))
			goto out;
		err = -ENOBUFS;
		skbuff *skb = alloc_skb((unsigned int)len, GFP_KERNEL);
		if (!skb)
			goto out;
		netlink_skb_cb *cb = NETLINK_CB(skb);
		cb->portid = nlk->portid;
		cb->dst_group = dst_group;
		cb->sk = nullptr;
		// Credentials passed in a control message are used if there are any, otherwise those of
		// the calling task.
		if (scm.pid || scm.cred) {
			cb->pid = scm.creds.pid;
			cb->uid = scm.creds.uid;
			cb->gid = scm.creds.gid;
		} else {
			cb->pid = (u32)task_tgid_vnr(current);
			cb->uid = current_cred()->uid;
			cb->gid = current_cred()->gid;
		}
		err = -EFAULT;
		if (memcpy_fromiovec(skb_put(skb, (unsigned int)len), msg->msg_iov, (int)len)) {
			kfree_skb(skb);
			goto out;
		}
		err = cap_netlink_send(sk, skb);
		if (err) {
			kfree_skb(skb);
			goto out;
		}
		if (dst_group) {
			// Broadcast and unicast each use up one reference, so a second is taken before the
			// first call. The broadcast's result is not looked at; the caller gets that of the
			// unicast.
			skb_get(skb);
			netlink_broadcast(sk, skb, dst_portid, dst_group, GFP_KERNEL);
		}
		err = netlink_unicast(sk, skb, dst_portid, msg->msg_flags & MSG_DONTWAIT);
	}
// Success comes through here as well, since the references gathered by __scm_send must be dropped
// either way.
out:
	if (scm.fp)
		__scm_destroy(&scm);
	if (scm.pid)
		put_pid(scm.pid);
	if (scm.cred)
		put_cred(scm.cred);
	return err;
}

int netlink_recvmsg(kiocb *, socket *sock, msghdr *msg, size_t len, int flags)
{
	::sock *sk = sock->sk;
	nl_sock *nlk = nlk_sk(sk);
	if (flags & MSG_OOB)
		return -EOPNOTSUPP;
	int err = 0;
	skbuff *skb = skb_recv_datagram(sk, (unsigned)flags, flags & MSG_DONTWAIT, &err);
	if (!skb) {
		/* An overrun can find the queue empty: its congestion ends here, or nothing is queued again. */
		netlink_rcv_wake(sk);
		return err;
	}
	size_t copied = skb->len;
	// The rest of a message that does not fit is lost, and MSG_TRUNC tells the caller so. If the
	// caller passed MSG_TRUNC itself, the full length is returned: 100 bytes read from a message
	// of 300 give 300.
	if (len < copied) {
		msg->msg_flags |= MSG_TRUNC;
		copied = len;
	}
	skb_reset_transport_header(skb);
	err = skb_copy_datagram_iovec(skb, 0, msg->msg_iov, (int)copied);
	if (msg->msg_name) {
		auto *addr = static_cast<sockaddr_nl *>(msg->msg_name);
		addr->nl_family = AF_NETLINK;
		addr->nl_pad = 0;
		addr->nl_pid = NETLINK_CB(skb)->portid;
		addr->nl_groups = netlink_group_mask(NETLINK_CB(skb)->dst_group);
		msg->msg_namelen = sizeof(*addr);
	}
	if (nlk->flags & NETLINK_RECV_PKTINFO) {
		u32 group = NETLINK_CB(skb)->dst_group;
		put_cmsg(msg, SOL_NETLINK, NETLINK_PKTINFO, sizeof(group), &group);
	}
	if (test_bit(SOCKETF_PASSCRED, &sock->flags)) {
		ucred c = { NETLINK_CB(skb)->pid, uid_out(NETLINK_CB(skb)->uid), gid_out(NETLINK_CB(skb)->gid) };
		put_cmsg(msg, SOL_SOCKET, SCM_CREDENTIALS, sizeof(c), &c);
	}
	if (flags & MSG_TRUNC)
		copied = skb->len;
	skb_free_datagram(sk, skb);
	// A dump goes on piece by piece as the reader makes room. The buffer just read was freed
	// above, so its memory no longer counts, and the next piece is made once at most half of
	// rcvbuf is in use.
	if (nlk->cb && __atomic_load_n(&sk->rmem_alloc, __ATOMIC_RELAXED) <= sk->rcvbuf / 2) {
		int ret = netlink_dump(sk);
		if (ret) {
			sk->err = -ret;
			sk->error_report(sk);
		}
	}
	netlink_rcv_wake(sk);
	return err ? err : (int)copied;
}

// Set on kernel sockets, whose requests go to netlink_rcv instead. Data announced here would mean
// a message queued where nobody reads it, so the kernel stops.
void netlink_data_ready(sock *, int) { BUG(); }

} // namespace

// Passes if the protocol opened the operation to all users with this flag, or if the caller has
// CAP_NET_ADMIN.
bool netlink_capable(const socket *sock, unsigned int flag)
{
	return (nl_table[sock->sk->protocol].flags & flag) || capable(CAP_NET_ADMIN);
}

bool netlink_is_kernel(const sock *sk) { return nlk_sk(const_cast<sock *>(sk))->flags & NETLINK_KERNEL_SOCKET; }

sock *netlink_lookup(net *net, int protocol, u32 portid)
{
	netlink_lock_table();
	::sock *sk = __netlink_lookup(&nl_table[protocol].hash, portid, net);
	if (sk)
		sock_hold(sk);
	netlink_unlock_table();
	return sk;
}

// Rebuilds the masks as the union of all subscribers' bitmaps: sockets with 1 and 4 in a word give
// 5. The caller holds the table and must have changed the bits and the subscriber list beforehand.
void netlink_update_listeners(sock *sk)
{
	nl_table_entry *tbl = &nl_table[sk->protocol];
	nl_listeners *l = tbl->listeners;
	if (!l)
		return;
	for (int i = 0; i < NLGRPLONGS(tbl->groups); i++) {
		unsigned long mask = 0;
		for (hlist_node *n = tbl->mc_list.first; n; n = n->next) {
			nl_sock *o = nlk_sk(hlist_entry(n, sock, bind_link));
			// A socket's bitmap may be shorter than the protocol's, as it grows just when that
			// socket joins groups.
			if (i < NLGRPLONGS(o->ngroups))
				mask |= o->groups[i];
		}
		l->masks[i] = mask;
	}
}

// The socket is on mc_list exactly while its count is nonzero, so it is linked or unlinked when
// the count leaves or reaches 0. The caller holds the table and changes the group bits itself.
void netlink_update_subscriptions(sock *sk, unsigned int subscriptions)
{
	nl_sock *nlk = nlk_sk(sk);
	if (nlk->subscriptions && !subscriptions)
		hlist_del_init(&sk->bind_link);
	else if (!nlk->subscriptions && subscriptions)
		hlist_add_head(&sk->bind_link, &nl_table[sk->protocol].mc_list);
	nlk->subscriptions = subscriptions;
}

sock *__netlink_kernel_create(net *net, int unit, ::module *module, netlink_kernel_cfg *cfg)
{
	BUG_ON(!nl_table);
	if (unit < 0 || unit >= MAX_LINKS)
		return nullptr;
	socket *sock;
	if (sock_create_lite(PF_NETLINK, SOCK_DGRAM, unit, &sock))
		return nullptr;
	// At least 32 groups, as many as an address mask can name.
	unsigned int groups = cfg && cfg->groups >= 32 ? cfg->groups : 32;
	mutex *cb_mutex = cfg ? cfg->cb_mutex : nullptr;
	nl_listeners *l = nullptr;
	if (__netlink_create(net, sock, cb_mutex, unit) < 0)
		goto out_sock_release_nosk;
	l = static_cast<nl_listeners *>(kzalloc_nl(sizeof(*l) + NLGRPSZ(groups), GFP_KERNEL));
	if (!l)
		goto out_sock_release;
	{
		::sock *sk = sock->sk;
		sk->data_ready = netlink_data_ready;
		if (cfg && cfg->input)
			nlk_sk(sk)->netlink_rcv = cfg->input;
		// Port 0 marks the kernel's end. A second kernel socket for the same protocol and
		// namespace fails here, so registered grows with sockets of other namespaces.
		if (netlink_insert(sk, net, 0))
			goto out_sock_release;
		nl_sock *nlk = nlk_sk(sk);
		nlk->flags |= NETLINK_KERNEL_SOCKET;
		netlink_table_grab();
		nl_table_entry *e = &nl_table[unit];
		if (!e->registered) {
			e->groups = groups;
			e->listeners = l;
			/* Without a shared one each user socket dumps under its own, not this socket's. */
			e->cb_mutex = cb_mutex;
			e->module = module;
			if (cfg) {
				e->bind = cfg->bind;
				e->flags = cfg->flags;
			}
			e->registered = 1;
		} else {
			// The protocol already has its masks from the first socket, so this allocation isn't
			// needed.
			kfree(l);
			e->registered++;
		}
		netlink_table_ungrab();
		return sk;
	}
out_sock_release:
	kfree(l);
	/* An unregistered protocol's socket must not lower its count. */
	nlk_sk(sock->sk)->flags &= ~NETLINK_KERNEL_SOCKET;
	netlink_kernel_release(sock->sk);
	return nullptr;
out_sock_release_nosk:
	sock_release(sock);
	return nullptr;
}

void netlink_kernel_release(sock *sk)
{
	if (sk)
		sock_release(sk->socket);
}

int netlink_change_ngroups(sock *sk, unsigned int groups)
{
	nl_table_entry *tbl = &nl_table[sk->protocol];
	int err = 0;
	if (groups < 32)
		groups = 32;
	netlink_table_grab();
	// The masks are replaced just when the new count needs a larger bitmap; otherwise the number
	// alone changes. The protocol must be registered, as the old masks are copied.
	if (NLGRPSZ(tbl->groups) < NLGRPSZ(groups)) {
		nl_listeners *nl = static_cast<nl_listeners *>(kzalloc_nl(sizeof(*nl) + NLGRPSZ(groups), GFP_ATOMIC));
		if (!nl) {
			err = -ENOMEM;
			goto out;
		}
		nl_listeners *old = tbl->listeners;
		memcpy(nl->masks, old->masks, NLGRPSZ(tbl->groups));
		tbl->listeners = nl;
		// Readers in netlink_has_listeners may still hold the old masks, so they are freed after a
		// grace period.
		call_rcu_sched(&old->rcu, [](rcu_callback *h) { kfree(container_of(h, nl_listeners, rcu)); });
	}
	tbl->groups = groups;
out:
	netlink_table_ungrab();
	return err;
}

void netlink_clear_multicast_users(sock *ksk, unsigned int group)
{
	netlink_table_grab();
	nl_table_entry *tbl = &nl_table[ksk->protocol];
	hlist_node *n = tbl->mc_list.first;
	while (n) {
		// Clearing the last membership unlinks the socket, so the next node is fetched beforehand.
		hlist_node *next = n->next;
		::sock *sk = hlist_entry(n, sock, bind_link);
		nl_sock *nlk = nlk_sk(sk);
		unsigned int bit = group - 1;
		if (group && bit < nlk->ngroups && ((nlk->groups[bit / 32] >> (bit % 32)) & 1)) {
			nlk->groups[bit / 32] &= ~(1UL << (bit % 32));
			netlink_update_subscriptions(sk, nlk->subscriptions - 1);
		}
		netlink_update_listeners(sk);
		n = next;
	}
	netlink_table_ungrab();
}

int netlink_has_listeners(sock *sk, unsigned int group)
{
	BUG_ON(!netlink_is_kernel(sk));
	int res = 0;
	rcu_read_lock();
	nl_table_entry *tbl = &nl_table[sk->protocol];
	nl_listeners *l = tbl->listeners;
	// Group 0 wraps to the largest unsigned value, fails the range test and counts as having no
	// listeners.
	if (l && group - 1 < tbl->groups)
		res = (l->masks[(group - 1) / 32] >> ((group - 1) % 32)) & 1;
	rcu_read_unlock();
	return res;
}

int netlink_register_notifier(notifier_block *nb) { return atomic_notifier_chain_register(&netlink_chain, nb); }
int netlink_unregister_notifier(notifier_block *nb) { return atomic_notifier_chain_unregister(&netlink_chain, nb); }

sock *netlink_getsockbyfilp(file *filp)
{
	inode *i = filp->f_path.dentry->d_inode;
	if (!S_ISSOCK(i->i_mode))
		return reinterpret_cast<sock *>(ERR_PTR(-ENOTSOCK));
	::sock *sk = SOCKET_I(i)->sk;
	if (sk->family != AF_NETLINK)
		return reinterpret_cast<sock *>(ERR_PTR(-EINVAL));
	// The caller gets its own reference and must drop it with sock_put.
	sock_hold(sk);
	return sk;
}

constinit proto netlink_proto = {
	.obj_size = sizeof(nl_sock),
	.owner = nullptr,
	.name = "NETLINK",
};

constinit const socket_ops netlink_ops = {
	.family = PF_NETLINK,
	.owner = nullptr,
	.release = netlink_release,
	.bind = netlink_bind,
	.connect = netlink_connect,
	.socketpair = sock_no_socketpair,
	.accept = sock_no_accept,
	.getname = netlink_getname,
	.poll = datagram_poll,
	.ioctl = sock_no_ioctl,
	.listen = sock_no_listen,
	.shutdown = sock_no_shutdown,
	.setsockopt = netlink_setsockopt,
	.getsockopt = netlink_getsockopt,
	.sendmsg = netlink_sendmsg,
	.recvmsg = netlink_recvmsg,
	.mmap = sock_no_mmap,
	.sendpage = sock_no_sendpage,
};

namespace {

constinit const net_family_ops netlink_family_ops = {
	.family = PF_NETLINK,
	.create = netlink_create,
	.owner = nullptr,
};

int netlink_net_init(net *net)
{
	if (!proc_create("netlink", 0, net->proc_net, &netlink_seq_fops))
		return -ENOMEM;
	return 0;
}

void netlink_net_exit(net *net) { remove_proc_entry("netlink", net->proc_net); }

constinit pernet_operations netlink_net_ops = {
	.init = netlink_net_init,
	.exit = netlink_net_exit,
};

/* The user-to-user protocol has no kernel socket: its entry is set by hand. */
void netlink_add_usersock_entry()
{
	nl_listeners *l = static_cast<nl_listeners *>(kzalloc_nl(sizeof(*l) + NLGRPSZ(32), GFP_KERNEL));
	if (!l)
		panic("netlink_add_usersock_entry: Cannot allocate listeners\n");
	netlink_table_grab();
	nl_table_entry *e = &nl_table[NETLINK_USERSOCK];
	e->groups = 32;
	e->listeners = l;
	e->module = nullptr;
	// There is no kernel socket whose release could lower this, so the protocol stays registered.
	e->registered = 1;
	e->flags = NL_CFG_F_NONROOT_SEND;
	netlink_table_ungrab();
}

/* The largest hash a protocol may grow to, from the memory size. */
u32 netlink_max_shift()
{
	// With 4 KiB pages and 8-byte list heads, 131072 pages give a limit of 256, an order of 20,
	// 131072 buckets and a shift of 17. Below that many pages the limit is a quarter as large in
	// proportion.
	unsigned long limit = totalram_pages >= (128 * 1024) ? totalram_pages >> (21 - PAGE_SHIFT)
							     : totalram_pages >> (23 - PAGE_SHIFT);
	int order = (limit ? 32 - __builtin_clz((unsigned)limit) : 0) - 1 + PAGE_SHIFT;
	unsigned long buckets = order >= 0 ? (1UL << order) / sizeof(hlist_head) : 0;
	return buckets ? (u32)(31 - __builtin_clz((unsigned)buckets)) : 0;
}

int netlink_proto_init()
{
	int err = proto_register(&netlink_proto, 0);
	if (err)
		return err;
	nl_table = static_cast<nl_table_entry *>(kzalloc_nl(MAX_LINKS * sizeof(*nl_table), GFP_KERNEL));
	if (!nl_table)
		panic("netlink_init: Cannot allocate nl_table\n");
	u32 max_shift = netlink_max_shift();
	for (int i = 0; i < MAX_LINKS; i++) {
		nl_portid_hash *hash = &nl_table[i].hash;
		// Each hash starts with a single bucket, which fits mask and shift 0, and grows as sockets
		// are inserted.
		hash->table = nl_portid_hash_zalloc(sizeof(hlist_head));
		if (!hash->table) {
			while (i-- > 0)
				nl_portid_hash_free(nl_table[i].hash.table, sizeof(hlist_head));
			kfree(nl_table);
			panic("netlink_init: Cannot allocate nl_table\n");
		}
		hash->max_shift = max_shift;
		hash->shift = 0;
		hash->mask = 0;
		hash->rehash_time = jiffies;
	}
	// This and the registrations below need nl_table in place; __netlink_kernel_create stops the
	// kernel if it is still null.
	netlink_add_usersock_entry();
	sock_register(&netlink_family_ops);
	register_pernet_subsys(&netlink_net_ops);
	rtnetlink_init();
	return 0;
}

} // namespace

core_initcall(netlink_proto_init, 010);
