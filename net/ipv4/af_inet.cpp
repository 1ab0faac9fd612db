/*
 * The IPv4 socket family: the protocol switch that picks a transport for
 * a socket type and protocol, socket creation and destruction, the
 * kernel control sockets, and the start-up of the whole IPv4 stack.
 *
 * The switch lists are changed with bottom halves disabled and read under
 * RCU; an entry is inserted after the last permanent entry of its list,
 * so a new entry overrides earlier non-permanent ones but never a
 * permanent one.
 */
#include <net/arp.h>
#include <net/icmp.h>
#include <net/igmp.h>
#include <net/inet_sock.h>
#include <net/ip.h>
#include <net/ping.h>
#include <net/raw.h>
#include <net/route.h>
#include <net/tcp.h>
#include <net/udp.h>
#include <qarno/capability.h>
#include <qarno/cred.h>
#include <qarno/errno.h>
#include <qarno/if_ether.h>
#include <qarno/in.h>
#include <qarno/kernel.h>
#include <qarno/init.h>
#include <qarno/interrupt.h>
#include <qarno/kmod.h>
#include <qarno/net.h>
#include <qarno/netif.h>
#include <qarno/printk.h>
#include <qarno/random.h>
#include <qarno/rcupdate.h>
#include <qarno/slab.h>

static list_head inetsw[SOCK_MAX];

u32 inet_ehash_secret, ipv6_hash_secret;
unsigned long *sysctl_local_reserved_ports;

void build_ehash_secret()
{
	u32 rnd;
	do {
		get_random_bytes(&rnd, sizeof(rnd));
	} while (rnd == 0);
	if (__sync_bool_compare_and_swap(&inet_ehash_secret, 0, rnd))
		get_random_bytes(&ipv6_hash_secret, sizeof(ipv6_hash_secret));
}

void inet_register_protosw(protosw_entry *p)
{
	if (p->type >= SOCK_MAX) {
		printk(KERN_ERR "IPv4: Ignoring attempt to register invalid socket type %d\n", p->type);
		return;
	}
	local_bh_disable();
	list_head *last_perm = &inetsw[p->type];
	protosw_entry *answer;
	list_for_each_entry (answer, &inetsw[p->type], list) {
		if (!(answer->flags & INET_PROTOSW_PERMANENT))
			break;
		if (p->protocol == answer->protocol) {
			local_bh_enable();
			printk(KERN_ERR "IPv4: Attempt to override permanent protocol %d\n", p->protocol);
			return;
		}
		last_perm = &answer->list;
	}
	list_add(&p->list, last_perm);
	local_bh_enable();
}

void inet_unregister_protosw(protosw_entry *p)
{
	if (p->flags & INET_PROTOSW_PERMANENT) {
		printk(KERN_ERR "IPv4: Attempt to unregister permanent protocol %d\n", p->protocol);
		return;
	}
	local_bh_disable();
	list_del(&p->list);
	local_bh_enable();
	synchronize_net();
}

/* The entry for type and protocol: 0 with *entry and *protocol set, or the error of the walk. */
static int inet_find_protosw(int type, int *protocol, protosw_entry **entry)
{
	int err = -ESOCKTNOSUPPORT;
	protosw_entry *answer;
	list_for_each_entry (answer, &inetsw[type], list) {
		err = 0;
		if (*protocol == answer->protocol) {
			if (*protocol != 0)
				break;
		} else {
			if (*protocol == 0) {
				*protocol = answer->protocol;
				break;
			}
			if (answer->protocol == 0)
				break;
		}
		err = -EPROTONOSUPPORT;
	}
	*entry = err ? nullptr : answer;
	return err;
}

int inet_create(net *ns, socket *sock, int protocol, int kern)
{
	if (sock->type < 0 || sock->type >= SOCK_MAX)
		return -ESOCKTNOSUPPORT;
	if (!inet_ehash_secret && sock->type != SOCK_RAW && sock->type != SOCK_DGRAM)
		build_ehash_secret();
	sock->state = SS_UNCONNECTED;

	protosw_entry *answer;
	int err;
	for (int try_loading = 0;; try_loading++) {
		int proto = protocol;
		rcu_read_lock();
		err = inet_find_protosw(sock->type, &proto, &answer);
		if (!err) {
			protocol = proto;
			break;
		}
		rcu_read_unlock();
		if (try_loading == 0)
			request_module("net-pf-%d-proto-%d-type-%d", PF_INET, protocol, sock->type);
		else if (try_loading == 1)
			request_module("net-pf-%d-proto-%d", PF_INET, protocol);
		else
			return err;
	}
	if (sock->type == SOCK_RAW && !kern && !ns_capable(ns->user_ns, CAP_NET_RAW)) {
		rcu_read_unlock();
		return -EPERM;
	}
	sock->ops = answer->ops;
	proto *answer_prot = answer->prot;
	u8 answer_no_check = answer->no_check;
	u8 answer_flags = answer->flags;
	rcu_read_unlock();

	::sock *sk = sk_alloc(ns, PF_INET, GFP_KERNEL, answer_prot);
	if (!sk)
		return -ENOBUFS;
	sk->no_check = answer_no_check;
	if (answer_flags & INET_PROTOSW_REUSE)
		sk->reuse = 1;

	inet_sock *inet = inet_sk(sk);
	inet->is_icsk = (answer_flags & INET_PROTOSW_ICSK) != 0;
	inet->nodefrag = 0;
	if (sock->type == SOCK_RAW) {
		sk->local_port = (u16)protocol;
		if (protocol == IPPROTO_RAW)
			inet->hdrincl = 1;
	}
	inet->inet_id = 0;
	inet->pmtudisc = sysctl_ip_no_pmtu_disc ? IP_PMTUDISC_DONT : IP_PMTUDISC_WANT;

	sock_init_data(sock, sk);
	sk->destruct = inet_sock_destruct;
	sk->protocol = (u8)protocol;
	sk->backlog_rcv = sk->prot->backlog_rcv;
	inet->uc_ttl = -1;
	inet->mc_loop = 1;
	inet->mc_ttl = 1;
	inet->mc_all = 1;
	inet->mc_index = 0;
	inet->mc_list = nullptr;

	if (sk->local_port) {
		inet->inet_sport = htons(sk->local_port);
		sk->prot->hash(sk);
	}
	if (sk->prot->init) {
		err = sk->prot->init(sk);
		if (err)
			sk_common_release(sk);
	}
	return err;
}

void inet_sock_destruct(sock *sk)
{
	inet_sock *inet = inet_sk(sk);
	skb_queue_purge(&sk->receive_queue);
	skb_queue_purge(&sk->error_queue);
	sk_mem_reclaim(sk);
	if (sk->type == SOCK_STREAM && sk->state != TCP_CLOSE) {
		printk(KERN_ERR "IPv4: Attempt to release TCP socket in state %d %p\n", sk->state, sk);
		return;
	}
	if (!sock_flag(sk, SKF_DEAD)) {
		printk(KERN_ERR "IPv4: Attempt to release alive inet socket %p\n", sk);
		return;
	}
	WARN_ON(sk_rmem_alloc_get(sk));
	WARN_ON(sk_wmem_alloc_get(sk) > 0);
	WARN_ON(sk->wmem_queued);
	WARN_ON(sk->forward_alloc);
	kfree(inet->inet_opt);
	inet->inet_opt = nullptr;
	dst_release(sk->dst_cache);
	sk->dst_cache = nullptr;
	dst_release(sk->rx_dst);
	sk->rx_dst = nullptr;
}

int inet_ctl_sock_create(sock **skp, unsigned short family, unsigned short type, unsigned char protocol, net *ns)
{
	socket *sock;
	int rc = __sock_create(ns, family, type, protocol, &sock, 1);
	if (rc == 0) {
		*skp = sock->sk;
		(*skp)->alloc_flags = GFP_ATOMIC;
		/* A control socket sends only: nothing may find it. */
		(*skp)->prot->unhash(*skp);
	}
	return rc;
}

/* The switch's built-in entries, registered in this order. */
static protosw_entry inetsw_array[] = {
	{.type = SOCK_STREAM, .protocol = IPPROTO_TCP, .prot = &tcp_prot, .ops = &inet_stream_ops,
	 .flags = INET_PROTOSW_PERMANENT | INET_PROTOSW_ICSK},
	{.type = SOCK_DGRAM, .protocol = IPPROTO_UDP, .prot = &udp_prot, .ops = &inet_dgram_ops,
	 .flags = INET_PROTOSW_PERMANENT},
	{.type = SOCK_DGRAM, .protocol = IPPROTO_ICMP, .prot = &ping_prot, .ops = &inet_dgram_ops,
	 .flags = INET_PROTOSW_REUSE},
	{.type = SOCK_RAW, .protocol = IPPROTO_IP, .prot = &raw_prot, .ops = &inet_sockraw_ops,
	 .flags = INET_PROTOSW_REUSE},
};

const net_family_ops inet_family_ops = {
	.family = PF_INET,
	.create = inet_create,
};

packet_type ip_packet_type = {
	.type = htons(ETH_P_IP),
	.func = ip_rcv,
};

static const net_protocol icmp_protocol = {
	.handler = icmp_rcv,
	.err_handler = icmp_err,
	.no_policy = 1,
	.netns_ok = 1,
};

static const net_protocol igmp_protocol = {
	.handler = igmp_rcv,
	.netns_ok = 1,
};

/* The counters ICMP and TCP fix, and the settings they give a namespace. */
static int ipv4_mib_init_net(net *ns)
{
	unsigned long *tcp = ns->ipv4.mib.tcp;
	tcp[u8(tcp_mib::RtoAlgorithm)] = 1;
	tcp[u8(tcp_mib::RtoMin)] = 200;
	tcp[u8(tcp_mib::RtoMax)] = 120000;
	tcp[u8(tcp_mib::MaxConn)] = (unsigned long)-1;
	return 0;
}

static pernet_operations ipv4_mib_ops = {
	.init = ipv4_mib_init_net,
};

unsigned long snmp_fold_field(const unsigned long *mib, int offt)
{
	return __atomic_load_n(&mib[offt], __ATOMIC_RELAXED);
}

u64 snmp_fold_field64(const u64 *mib, int offt)
{
	guard<bh_disabled> g;
	return mib[offt];
}

static int inet_init()
{
	sysctl_local_reserved_ports = static_cast<unsigned long *>(kmalloc(65536 / 8, GFP_KERNEL | __GFP_ZERO));
	if (!sysctl_local_reserved_ports)
		return -EINVAL;

	proto *const protos[] = {&tcp_prot, &udp_prot, &raw_prot, &ping_prot};
	for (unsigned i = 0; i < ARRAY_SIZE(protos); i++) {
		int rc = proto_register(protos[i], 1);
		if (rc) {
			while (i--)
				proto_unregister(protos[i]);
			kfree(sysctl_local_reserved_ports);
			sysctl_local_reserved_ports = nullptr;
			return rc;
		}
	}
	sock_register(&inet_family_ops);

	ip_static_sysctl_init();
	tcp_prot.sysctl_mem = init_net.ipv4.sysctl_tcp_mem;

	if (inet_add_protocol(&icmp_protocol, IPPROTO_ICMP) < 0)
		printk(KERN_CRIT "IPv4: %s: Cannot add ICMP protocol\n", __func__);
	if (inet_add_protocol(&udp_protocol, IPPROTO_UDP) < 0)
		printk(KERN_CRIT "IPv4: %s: Cannot add UDP protocol\n", __func__);
	if (inet_add_protocol(&tcp_protocol, IPPROTO_TCP) < 0)
		printk(KERN_CRIT "IPv4: %s: Cannot add TCP protocol\n", __func__);
	if (inet_add_protocol(&igmp_protocol, IPPROTO_IGMP) < 0)
		printk(KERN_CRIT "IPv4: %s: Cannot add IGMP protocol\n", __func__);

	for (list_head &l : inetsw)
		INIT_LIST_HEAD(&l);
	for (protosw_entry &q : inetsw_array)
		inet_register_protosw(&q);

	arp_init();
	ip_init();
	tcp_v4_init();
	tcp_init();
	udp_init();
	udplite4_register();
	ping_init();
	if (icmp_init() < 0)
		panic("Failed to create the ICMP control socket.\n");

	if (register_pernet_subsys(&ipv4_mib_ops))
		printk(KERN_CRIT "IPv4: %s: Cannot init ipv4 mibs\n", __func__);

	/* The /proc/net files; one that cannot be made takes those before it along. */
	if (raw_proc_init())
		goto out_proc;
	if (tcp4_proc_init())
		goto out_tcp;
	if (udp4_proc_init())
		goto out_udp;
	if (ping_proc_init())
		goto out_ping;
	if (ip_misc_proc_init())
		goto out_misc;
	goto proc_done;
out_misc:
	ping_proc_exit();
out_ping:
	udp4_proc_exit();
out_udp:
	tcp4_proc_exit();
out_tcp:
	raw_proc_exit();
out_proc:
proc_done:
	ipfrag_init();
	dev_add_pack(&ip_packet_type);
	return 0;
}
fs_initcall(inet_init, 012);
