/*
 * Socket diagnostics' front door: netlink protocol 4, whose requests go
 * to the handler of their address family (or, for the older INET-only
 * types, to the one handler of those), and the cookie and memory record
 * every handler uses.
 */
#include <net/net_namespace.h>
#include <net/netlink.h>
#include <net/sock.h>
#include <net/sock_diag.h>
#include <qarno/bug.h>
#include <qarno/errno.h>
#include <qarno/init.h>
#include <qarno/jhash.h>
#include <qarno/kmod.h>
#include <qarno/mutex.h>
#include <qarno/net.h>
#include <qarno/random.h>

static const sock_diag_handler *sock_diag_handlers[SOCK_DIAG_FAMILY_MAX + 1];
static int (*inet_rcv_compat)(skbuff *skb, nlmsg_header *nlh);
static DEFINE_MUTEX(sock_diag_table_mutex);
static DEFINE_MUTEX(sock_diag_mutex);

/*
 * A record's cookie is its address through a keyed permutation of 32-bit
 * words (four Feistel rounds over the halves, each a hash keyed by a word
 * of a secret taken at start-up): unique among live records and stable
 * for a record's life as its address is, and it tells those who list
 * sockets nothing of where the record lies.
 */
static u32 cookie_key[4];

static u32 sock_diag_cookie(const void *sk)
{
	u32 v = (u32)(unsigned long)sk;
	u16 l = (u16)(v >> 16), r = (u16)v;
	for (u32 k : cookie_key) {
		u16 t = (u16)(l ^ jhash_1word(r, k));
		l = r;
		r = t;
	}
	return (u32)l << 16 | r;
}

int sock_diag_check_cookie(const void *sk, const u32 cookie[2])
{
	if ((cookie[0] != INET_DIAG_NOCOOKIE || cookie[1] != INET_DIAG_NOCOOKIE) &&
	    (cookie[0] != sock_diag_cookie(sk) || cookie[1] != 0))
		return -ESTALE;
	return 0;
}

void sock_diag_save_cookie(const void *sk, u32 cookie[2])
{
	cookie[0] = sock_diag_cookie(sk);
	cookie[1] = 0;
}

int sock_diag_put_meminfo(sock *sk, skbuff *skb, int attrtype)
{
	nlattr *a = nla_reserve(skb, attrtype, SK_MEMINFO_SIZE);
	if (!a)
		return -EMSGSIZE;
	u32 *mem = static_cast<u32 *>(nla_data(a));
	mem[SK_MEMINFO_RMEM_ALLOC] = (u32)sk_rmem_alloc_get(sk);
	mem[SK_MEMINFO_RCVBUF] = (u32)sk->rcvbuf;
	mem[SK_MEMINFO_WMEM_ALLOC] = (u32)sk_wmem_alloc_get(sk);
	mem[SK_MEMINFO_SNDBUF] = (u32)sk->sndbuf;
	mem[SK_MEMINFO_FWD_ALLOC] = (u32)sk->forward_alloc;
	mem[SK_MEMINFO_WMEM_QUEUED] = (u32)sk->wmem_queued;
	mem[SK_MEMINFO_OPTMEM] = (u32)__atomic_load_n(&sk->omem_alloc, __ATOMIC_RELAXED);
	mem[SK_MEMINFO_BACKLOG] = (u32)sk->backlog_len;
	return 0;
}

void sock_diag_register_inet_compat(int (*fn)(skbuff *skb, nlmsg_header *nlh))
{
	guard<mutex_held> g(&sock_diag_table_mutex);
	inet_rcv_compat = fn;
}

void sock_diag_unregister_inet_compat(int (*fn)(skbuff *skb, nlmsg_header *nlh))
{
	guard<mutex_held> g(&sock_diag_table_mutex);
	if (inet_rcv_compat == fn)
		inet_rcv_compat = nullptr;
}

int sock_diag_register(const sock_diag_handler *h)
{
	if (h->family > SOCK_DIAG_FAMILY_MAX)
		return -EINVAL;
	guard<mutex_held> g(&sock_diag_table_mutex);
	if (sock_diag_handlers[h->family])
		return -EBUSY;
	sock_diag_handlers[h->family] = h;
	return 0;
}

void sock_diag_unregister(const sock_diag_handler *h)
{
	if (h->family > SOCK_DIAG_FAMILY_MAX)
		return;
	guard<mutex_held> g(&sock_diag_table_mutex);
	BUG_ON(sock_diag_handlers[h->family] != h);
	sock_diag_handlers[h->family] = nullptr;
}

static int sock_diag_rcv_msg(skbuff *skb, nlmsg_header *nlh)
{
	switch (nlh->nlmsg_type) {
	case TCPDIAG_GETSOCK:
	case DCCPDIAG_GETSOCK: {
		if (!inet_rcv_compat)
			request_module("net-pf-%d-proto-%d-type-%d", PF_NETLINK, NETLINK_SOCK_DIAG, AF_INET);
		guard<mutex_held> g(&sock_diag_table_mutex);
		return inet_rcv_compat ? inet_rcv_compat(skb, nlh) : -EOPNOTSUPP;
	}
	case SOCK_DIAG_BY_FAMILY: {
		if (nlmsg_len(nlh) < (int)sizeof(sock_diag_req))
			return -EINVAL;
		u8 family = static_cast<const sock_diag_req *>(nlmsg_data(nlh))->sdiag_family;
		if (family > SOCK_DIAG_FAMILY_MAX)
			return -EINVAL;
		if (!sock_diag_handlers[family])
			request_module("net-pf-%d-proto-%d-type-%d", PF_NETLINK, NETLINK_SOCK_DIAG, family);
		guard<mutex_held> g(&sock_diag_table_mutex);
		const sock_diag_handler *h = sock_diag_handlers[family];
		return h ? h->dump(skb, nlh) : -ENOENT;
	}
	default:
		return -EINVAL;
	}
}

static void sock_diag_rcv(skbuff *skb)
{
	guard<mutex_held> g(&sock_diag_mutex);
	netlink_rcv_skb(skb, &sock_diag_rcv_msg);
}

static int diag_net_init(net *net)
{
	netlink_kernel_cfg cfg = {};
	cfg.input = sock_diag_rcv;
	net->diag_nlsk = netlink_kernel_create(net, NETLINK_SOCK_DIAG, &cfg);
	return net->diag_nlsk ? 0 : -ENOMEM;
}

static void diag_net_exit(net *net)
{
	netlink_kernel_release(net->diag_nlsk);
	net->diag_nlsk = nullptr;
}

static pernet_operations diag_net_ops = {
	.init = diag_net_init,
	.exit = diag_net_exit,
};

static int sock_diag_init()
{
	get_random_bytes(cookie_key, sizeof(cookie_key));
	return register_pernet_subsys(&diag_net_ops);
}
device_initcall(sock_diag_init, 675);
