/*
 * Packet sockets: creation, the receive hook and binding, device events,
 * names, ioctls, release and the family's operation tables.
 */
#include "internal.h"
#include <net/inet_sock.h>
#include <net/net_namespace.h>
#include <net/sock.h>
#include <qarno/bug.h>
#include <qarno/capability.h>
#include <qarno/cred.h>
#include <qarno/errno.h>
#include <qarno/irqflags.h>
#include <qarno/netif.h>
#include <qarno/printk.h>
#include <qarno/rtnetlink.h>
#include <qarno/string.h>
#include <qarno/uaccess.h>

constinit proto packet_proto = {
	.obj_size = sizeof(packet_sock),
	.name = "PACKET",
};

void register_prot_hook(sock *sk)
{
	packet_sock *po = pkt_sk(sk);
	if (po->running)
		return;
	if (po->fanout)
		fanout_link_member(po);
	else
		dev_add_pack(&po->prot_hook);
	sock_hold(sk);
	po->running = 1;
}

void __unregister_prot_hook(sock *sk, bool sync)
{
	packet_sock *po = pkt_sk(sk);
	po->running = 0;
	if (po->fanout)
		fanout_unlink_member(po);
	else
		__dev_remove_pack(&po->prot_hook);
	__sock_put(sk);
	if (sync)
		synchronize_net();
}

static void unregister_prot_hook(sock *sk, bool sync)
{
	if (pkt_sk(sk)->running)
		__unregister_prot_hook(sk, sync);
}

/* Takes sk's error ENETDOWN, as a bound device that went down gives it. */
static void packet_report_down(sock *sk)
{
	sk->err = ENETDOWN;
	if (!sock_flag(sk, SKF_DEAD))
		sk->error_report(sk);
}

int packet_create(net *net, socket *sock, int protocol, int)
{
	if (!ns_capable(net->user_ns, CAP_NET_RAW))
		return -EPERM;
	if (sock->type != SOCK_DGRAM && sock->type != SOCK_RAW && sock->type != SOCK_PACKET)
		return -ESOCKTNOSUPPORT;
	sock->state = SS_UNCONNECTED;
	::sock *sk = sk_alloc(net, PF_PACKET, GFP_KERNEL, &packet_proto);
	if (!sk)
		return -ENOBUFS;
	sock->ops = sock->type == SOCK_PACKET ? &packet_ops_spkt : &packet_ops;
	sock_init_data(sock, sk);

	packet_sock *po = pkt_sk(sk);
	u16 proto = (u16)protocol;
	sk->family = PF_PACKET;
	po->bound_proto = proto;
	sk->destruct = packet_sock_destruct;
	__mutex_init(&po->pg_vec_lock, "&po->pg_vec_lock", nullptr);
	po->prot_hook.func = sock->type == SOCK_PACKET ? packet_rcv_spkt : packet_rcv;
	po->prot_hook.af_packet_priv = sk;
	if (proto) {
		po->prot_hook.type = proto;
		register_prot_hook(sk);
	}

	packet_net *pn = packet_net_of(net);
	mutex_lock(&pn->sklist_lock);
	hlist_add_head(&sk->hash_link, &pn->sklist);
	sock_hold(sk);
	mutex_unlock(&pn->sklist_lock);
	sock_prot_inuse_add(net, &packet_proto, 1);
	return 0;
}

/* The common bind: dev's reference, when there is one, goes to the hook. */
static int packet_do_bind(::sock *sk, net_device *dev, u16 protocol)
{
	packet_sock *po = pkt_sk(sk);
	/* Tested under the lock: a join may come while the bind waits for it. */
	lock_sock(sk);
	if (po->fanout) {
		release_sock(sk);
		if (dev)
			dev_put(dev);
		return -EINVAL;
	}
	/* No protocol while the receive path quiets: a card coming up then must not hook the socket. */
	po->bound_proto = 0;
	unregister_prot_hook(sk, true);
	po->bound_proto = protocol;
	po->prot_hook.type = protocol;
	if (po->prot_hook.dev)
		dev_put(po->prot_hook.dev);
	po->prot_hook.dev = dev;
	po->ifindex = dev ? dev->ifindex : 0;
	if (protocol) {
		if (!dev || (dev->flags & IFF_UP))
			register_prot_hook(sk);
		else
			packet_report_down(sk);
	}
	release_sock(sk);
	return 0;
}

int packet_bind(socket *sock, sockaddr *uaddr, int addr_len)
{
	auto *sll = reinterpret_cast<sockaddr_ll *>(uaddr);
	::sock *sk = sock->sk;
	if (addr_len < (int)sizeof(sockaddr_ll) || sll->sll_family != AF_PACKET)
		return -EINVAL;
	net_device *dev = nullptr;
	if (sll->sll_ifindex) {
		dev = dev_get_by_index(sock_net(sk), sll->sll_ifindex);
		if (!dev)
			return -ENODEV;
	}
	return packet_do_bind(sk, dev, sll->sll_protocol ? sll->sll_protocol : pkt_sk(sk)->bound_proto);
}

int packet_bind_spkt(socket *sock, sockaddr *uaddr, int addr_len)
{
	::sock *sk = sock->sk;
	if (addr_len != (int)sizeof(sockaddr))
		return -EINVAL;
	/* The name field need not end in a NUL when it is full. */
	char name[15];
	memcpy(name, uaddr->sa_data, 14);
	name[14] = 0;
	net_device *dev = dev_get_by_name(sock_net(sk), name);
	if (!dev)
		return -ENODEV;
	return packet_do_bind(sk, dev, pkt_sk(sk)->bound_proto);
}

static int packet_notifier(notifier_block *, unsigned long msg, void *ptr)
{
	auto *dev = static_cast<net_device *>(ptr);
	packet_net *pn = packet_net_of(dev_net(dev));
	rcu_read_lock();
	for (hlist_node *n = pn->sklist.first; n; n = n->next) {
		::sock *sk = hlist_entry(n, sock, hash_link);
		packet_sock *po = pkt_sk(sk);
		switch (msg) {
		case NETDEV_UNREGISTER:
			for (packet_membership *m = po->memberships; m; m = m->next)
				if (m->ifindex == dev->ifindex)
					packet_dev_mc(dev, m, -1);
			[[fallthrough]];
		case NETDEV_DOWN:
			if (dev->ifindex != po->ifindex)
				break;
			if (po->running) {
				__unregister_prot_hook(sk, false);
				packet_report_down(sk);
			}
			if (msg == NETDEV_UNREGISTER) {
				po->ifindex = -1;
				if (po->prot_hook.dev)
					dev_put(po->prot_hook.dev);
				po->prot_hook.dev = nullptr;
			}
			break;
		case NETDEV_UP:
			if (dev->ifindex == po->ifindex && po->bound_proto)
				register_prot_hook(sk);
			break;
		}
	}
	rcu_read_unlock();
	if (msg == NETDEV_UNREGISTER)
		fanout_release_dev(dev);
	return NOTIFY_DONE;
}

static constinit notifier_block packet_netdev_notifier = {
	.notifier_call = packet_notifier,
};

int packet_getname(socket *sock, sockaddr *uaddr, int *uaddr_len, int peer)
{
	if (peer)
		return -EOPNOTSUPP;
	::sock *sk = sock->sk;
	packet_sock *po = pkt_sk(sk);
	auto *sll = reinterpret_cast<sockaddr_ll *>(uaddr);
	sll->sll_family = AF_PACKET;
	sll->sll_ifindex = po->ifindex;
	sll->sll_protocol = po->bound_proto;
	sll->sll_pkttype = 0;
	rcu_read_lock();
	net_device *dev = dev_get_by_index_rcu(sock_net(sk), po->ifindex);
	if (dev) {
		sll->sll_hatype = dev->type;
		sll->sll_halen = dev->addr_len;
		/* The caller's buffer holds a whole socket address: room for any hardware address. */
		memcpy(reinterpret_cast<u8 *>(sll) + __builtin_offsetof(sockaddr_ll, sll_addr), dev->dev_addr,
		       dev->addr_len);
	} else {
		sll->sll_hatype = 0;
		sll->sll_halen = 0;
	}
	rcu_read_unlock();
	*uaddr_len = (int)__builtin_offsetof(sockaddr_ll, sll_addr) + sll->sll_halen;
	return 0;
}

int packet_getname_spkt(socket *sock, sockaddr *uaddr, int *uaddr_len, int peer)
{
	if (peer)
		return -EOPNOTSUPP;
	::sock *sk = sock->sk;
	uaddr->sa_family = AF_PACKET;
	memset(uaddr->sa_data, 0, sizeof(uaddr->sa_data));
	rcu_read_lock();
	if (net_device *dev = dev_get_by_index_rcu(sock_net(sk), pkt_sk(sk)->ifindex))
		strncpy(uaddr->sa_data, dev->name, sizeof(uaddr->sa_data));
	rcu_read_unlock();
	*uaddr_len = sizeof(*uaddr);
	return 0;
}

constexpr unsigned SIOCOUTQ = 0x7472, SIOCINQ = 0x467F, SIOCGSTAMP = 0x8906, SIOCGSTAMPNS = 0x8907;

/* Routing-table, interface-address and ARP requests the IPv4 family answers for any socket. */
static constexpr bool inet_request(unsigned cmd)
{
	return cmd == 0x890B || cmd == 0x890C || (cmd >= 0x8914 && cmd <= 0x891C) || (cmd >= 0x8953 && cmd <= 0x8955);
}

int packet_ioctl(socket *sock, unsigned cmd, unsigned long arg)
{
	::sock *sk = sock->sk;
	void *uarg = reinterpret_cast<void *>(arg);
	switch (cmd) {
	case SIOCOUTQ:
		return user_write_value(sk_wmem_alloc_get(sk), static_cast<int *>(uarg)) ? -EFAULT : 0;
	case SIOCINQ: {
		int amount = 0;
		{
			guard<irqsave> g;
			if (skbuff *skb = skb_peek(&sk->receive_queue))
				amount = (int)skb->len;
		}
		return user_write_value(amount, static_cast<int *>(uarg)) ? -EFAULT : 0;
	}
	case SIOCGSTAMP:
		return sock_get_timestamp(sk, static_cast<timeval *>(uarg));
	case SIOCGSTAMPNS:
		return sock_get_timestampns(sk, static_cast<timespec *>(uarg));
	default:
		if (inet_request(cmd))
			return inet_ioctl(sock, cmd, arg);
		return -ENOIOCTLCMD;
	}
}

int packet_release(socket *sock)
{
	::sock *sk = sock->sk;
	if (!sk)
		return 0;
	net *net = sock_net(sk);
	packet_sock *po = pkt_sk(sk);
	packet_net *pn = packet_net_of(net);

	mutex_lock(&pn->sklist_lock);
	hlist_del_init(&sk->hash_link);
	mutex_unlock(&pn->sklist_lock);
	__sock_put(sk);
	sock_prot_inuse_add(net, sk->prot, -1);

	unregister_prot_hook(sk, false);
	if (po->prot_hook.dev) {
		dev_put(po->prot_hook.dev);
		po->prot_hook.dev = nullptr;
	}
	packet_flush_memberships(sk);

	/* Each removal gets its own all-zero request: a removal hands the old ring's block count back in it. */
	tpacket_req_u req;
	lock_sock(sk);
	if (po->rx_ring.frame_vector) {
		memset(&req, 0, sizeof(req));
		packet_set_ring(sk, &req, 1, 0);
	}
	if (po->tx_ring.frame_vector) {
		memset(&req, 0, sizeof(req));
		packet_set_ring(sk, &req, 1, 1);
	}
	release_sock(sk);
	fanout_leave(sk);
	synchronize_net();

	sock_orphan(sk);
	sock->sk = nullptr;
	skb_queue_purge(&sk->receive_queue);
	sock_put(sk);
	return 0;
}

void packet_sock_destruct(::sock *sk)
{
	skb_queue_purge(&sk->error_queue);
	WARN_ON(__atomic_load_n(&sk->rmem_alloc, __ATOMIC_RELAXED));
	WARN_ON(__atomic_load_n(&sk->wmem_alloc, __ATOMIC_RELAXED));
	if (!sock_flag(sk, SKF_DEAD)) {
		printk(KERN_ERR "Attempt to release alive packet socket: %p\n", sk);
		return;
	}
}

constinit net_family_ops packet_family_ops = {
	.family = PF_PACKET,
	.create = packet_create,
};

constinit const socket_ops packet_ops = {
	.family = PF_PACKET,
	.release = packet_release,
	.bind = packet_bind,
	.connect = sock_no_connect,
	.socketpair = sock_no_socketpair,
	.accept = sock_no_accept,
	.getname = packet_getname,
	.poll = packet_poll,
	.ioctl = packet_ioctl,
	.listen = sock_no_listen,
	.shutdown = sock_no_shutdown,
	.setsockopt = packet_setsockopt,
	.getsockopt = packet_getsockopt,
	.sendmsg = packet_sendmsg,
	.recvmsg = packet_recvmsg,
	.mmap = packet_mmap,
	.sendpage = sock_no_sendpage,
};

constinit const socket_ops packet_ops_spkt = {
	.family = PF_PACKET,
	.release = packet_release,
	.bind = packet_bind_spkt,
	.connect = sock_no_connect,
	.socketpair = sock_no_socketpair,
	.accept = sock_no_accept,
	.getname = packet_getname_spkt,
	.poll = datagram_poll,
	.ioctl = packet_ioctl,
	.listen = sock_no_listen,
	.shutdown = sock_no_shutdown,
	.setsockopt = sock_no_setsockopt,
	.getsockopt = sock_no_getsockopt,
	.sendmsg = packet_sendmsg_spkt,
	.recvmsg = packet_recvmsg,
	.mmap = sock_no_mmap,
	.sendpage = sock_no_sendpage,
};

/* Registration */

constinit int packet_net_id;

packet_net *packet_net_of(net *net) { return static_cast<packet_net *>(net_generic(net, packet_net_id)); }

static int packet_net_init(net *net)
{
	packet_net *pn = packet_net_of(net);
	__mutex_init(&pn->sklist_lock, "&net->packet.sklist_lock", nullptr);
	pn->sklist.first = nullptr;
	return packet_proc_init(net) ? -ENOMEM : 0;
}

static void packet_net_exit(net *net) { packet_proc_exit(net); }

static constinit pernet_operations packet_net_ops = {
	.init = packet_net_init,
	.exit = packet_net_exit,
	.id = &packet_net_id,
	.size = sizeof(packet_net),
};

int packet_init()
{
	int rc = proto_register(&packet_proto, 0);
	if (rc)
		return rc;
	sock_register(&packet_family_ops);
	register_pernet_subsys(&packet_net_ops);
	register_netdevice_notifier(&packet_netdev_notifier);
	return 0;
}
device_initcall(packet_init, 715);

void packet_exit()
{
	unregister_netdevice_notifier(&packet_netdev_notifier);
	unregister_pernet_subsys(&packet_net_ops);
	sock_unregister(PF_PACKET);
	proto_unregister(&packet_proto);
}
