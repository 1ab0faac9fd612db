/*
 * Congestion control: the registry of algorithms by name, the default and
 * the list open to unprivileged users, each connection's choice, and the
 * window growth every algorithm shares (slow start, additive increase).
 */
#include <net/inet_connection_sock.h>
#include <net/net_namespace.h>
#include <net/sock.h>
#include <net/tcp.h>
#include <qarno/capability.h>
#include <qarno/cred.h>
#include <qarno/errno.h>
#include <qarno/interrupt.h>
#include <qarno/kernel.h>
#include <qarno/kmod.h>
#include <qarno/module.h>
#include <qarno/printk.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <qarno/sysctl.h>

int sysctl_tcp_max_ssthresh;
int sysctl_tcp_tso_win_divisor = 3;

/* Registration order; the head is the default. Readers run with bottom halves off, writers too. */
static LIST_HEAD(tcp_cong_list);

tcp_congestion_ops *tcp_ca_find(const char *name)
{
	tcp_congestion_ops *e;
	list_for_each_entry(e, &tcp_cong_list, list)
		if (strcmp(e->name, name) == 0)
			return e;
	return nullptr;
}

int tcp_register_congestion_control(tcp_congestion_ops *ca)
{
	if (!ca->ssthresh || !ca->cong_avoid) {
		pr_err("TCP: %s does not implement required ops\n", ca->name);
		return -EINVAL;
	}
	guard<bh_disabled> g;
	if (tcp_ca_find(ca->name)) {
		pr_notice("TCP: %s already registered\n", ca->name);
		return -EEXIST;
	}
	list_add_tail(&ca->list, &tcp_cong_list);
	pr_info("TCP: %s registered\n", ca->name);
	return 0;
}

void tcp_unregister_congestion_control(tcp_congestion_ops *ca)
{
	guard<bh_disabled> g;
	list_del(&ca->list);
}

int tcp_set_default_congestion_control(const char *name)
{
	local_bh_disable();
	tcp_congestion_ops *ca = tcp_ca_find(name);
	if (!ca && capable(CAP_NET_ADMIN)) {
		local_bh_enable();
		request_module("tcp_%s", name);
		local_bh_disable();
		ca = tcp_ca_find(name);
	}
	if (ca) {
		ca->flags |= TCP_CONG_NON_RESTRICTED;
		list_move(&ca->list, &tcp_cong_list);
	}
	local_bh_enable();
	return ca ? 0 : -ENOENT;
}

static int tcp_congestion_default()
{
	return tcp_set_default_congestion_control("cubic");
}
late_initcall(tcp_congestion_default, 013);

void tcp_get_default_congestion_control(char *name)
{
	guard<bh_disabled> g;
	name[0] = '\0';
	if (!list_empty(&tcp_cong_list))
		strlcpy(name, container_of(tcp_cong_list.next, tcp_congestion_ops, list)->name, TCP_CA_NAME_MAX);
}

/* Names of the algorithms (all, or those with every bit of mask) separated by single spaces. */
static void tcp_list_congestion_control(char *buf, size_t maxlen, unsigned long mask)
{
	guard<bh_disabled> g;
	size_t offs = 0;
	buf[0] = '\0';
	tcp_congestion_ops *ca;
	list_for_each_entry(ca, &tcp_cong_list, list) {
		if ((ca->flags & mask) != mask)
			continue;
		if (offs >= maxlen)
			break;
		offs += snprintf(buf + offs, maxlen - offs, "%s%s", offs == 0 ? "" : " ", ca->name);
	}
}

void tcp_get_available_congestion_control(char *buf, size_t maxlen)
{
	tcp_list_congestion_control(buf, maxlen, 0);
}

void tcp_get_allowed_congestion_control(char *buf, size_t maxlen)
{
	tcp_list_congestion_control(buf, maxlen, TCP_CONG_NON_RESTRICTED);
}

int tcp_set_allowed_congestion_control(char *val)
{
	char *saved = kstrdup(val, GFP_USER);
	if (!saved)
		return -ENOMEM;
	int ret = 0;
	{
		guard<bh_disabled> g;
		char *clone = saved, *name;
		while ((name = strsep(&clone, " ")) && *name) {
			if (!tcp_ca_find(name)) {
				ret = -ENOENT;
				break;
			}
		}
		if (ret == 0) {
			tcp_congestion_ops *ca;
			list_for_each_entry(ca, &tcp_cong_list, list)
				ca->flags &= ~TCP_CONG_NON_RESTRICTED;
			strcpy(saved, val);
			clone = saved;
			while ((name = strsep(&clone, " ")) && *name) {
				ca = tcp_ca_find(name);
				if (ca)
					ca->flags |= TCP_CONG_NON_RESTRICTED;
				else
					pr_warn("TCP: %s gone while being allowed\n", name);
			}
		}
	}
	kfree(saved);
	return ret;
}

int proc_tcp_congestion_control(ctl_table *, int write, void *buffer, size_t *lenp, loff_t *ppos)
{
	char val[TCP_CA_NAME_MAX];
	ctl_table tbl = {.data = val, .maxlen = TCP_CA_NAME_MAX};
	tcp_get_default_congestion_control(val);
	int ret = proc_dostring(&tbl, write, buffer, lenp, ppos);
	if (write && ret == 0)
		ret = tcp_set_default_congestion_control(val);
	return ret;
}

int proc_tcp_available_congestion_control(ctl_table *, int write, void *buffer, size_t *lenp, loff_t *ppos)
{
	ctl_table tbl = {.maxlen = TCP_CA_BUF_MAX};
	tbl.data = kmalloc(tbl.maxlen, GFP_USER);
	if (!tbl.data)
		return -ENOMEM;
	tcp_get_available_congestion_control(static_cast<char *>(tbl.data), TCP_CA_BUF_MAX);
	int ret = proc_dostring(&tbl, write, buffer, lenp, ppos);
	kfree(tbl.data);
	return ret;
}

int proc_allowed_congestion_control(ctl_table *, int write, void *buffer, size_t *lenp, loff_t *ppos)
{
	ctl_table tbl = {.maxlen = TCP_CA_BUF_MAX};
	tbl.data = kmalloc(tbl.maxlen, GFP_USER);
	if (!tbl.data)
		return -ENOMEM;
	tcp_get_allowed_congestion_control(static_cast<char *>(tbl.data), TCP_CA_BUF_MAX);
	int ret = proc_dostring(&tbl, write, buffer, lenp, ppos);
	if (write && ret == 0)
		ret = tcp_set_allowed_congestion_control(static_cast<char *>(tbl.data));
	kfree(tbl.data);
	return ret;
}

void tcp_init_congestion_control(sock *sk)
{
	inet_connection_sock *icsk = inet_csk(sk);
	if (icsk->icsk_ca_ops == &tcp_init_congestion_ops) {
		guard<bh_disabled> g;
		tcp_congestion_ops *ca;
		list_for_each_entry(ca, &tcp_cong_list, list) {
			if (try_module_get(ca->owner)) {
				icsk->icsk_ca_ops = ca;
				break;
			}
		}
	}
	if (icsk->icsk_ca_ops->init)
		icsk->icsk_ca_ops->init(sk);
}

void tcp_cleanup_congestion_control(sock *sk)
{
	const tcp_congestion_ops *ca = inet_csk(sk)->icsk_ca_ops;
	if (ca->release)
		ca->release(sk);
	module_put(ca->owner);
}

int tcp_set_congestion_control(sock *sk, const char *name)
{
	inet_connection_sock *icsk = inet_csk(sk);
	guard<bh_disabled> g;
	tcp_congestion_ops *ca = tcp_ca_find(name);
	if (ca == icsk->icsk_ca_ops)
		return 0;
	if (!ca && capable(CAP_NET_ADMIN)) {
		local_bh_enable();
		request_module("tcp_%s", name);
		local_bh_disable();
		ca = tcp_ca_find(name);
	}
	if (!ca)
		return -ENOENT;
	if (!(ca->flags & TCP_CONG_NON_RESTRICTED) && !ns_capable(sock_net(sk)->user_ns, CAP_NET_ADMIN))
		return -EPERM;
	if (!try_module_get(ca->owner))
		return -EBUSY;
	tcp_cleanup_congestion_control(sk);
	icsk->icsk_ca_ops = ca;
	if (sk->state != TCP_CLOSE && ca->init)
		ca->init(sk);
	return 0;
}

static bool sk_gso_ok(const sock *sk)
{
	u64 wanted = (u64)sk->route_gso_type << NETIF_F_GSO_SHIFT;
	return wanted && (sk->route_caps & wanted) == wanted;
}

bool tcp_is_cwnd_limited(const sock *sk, u32 in_flight)
{
	const tcp_sock *tp = tcp_sk(sk);
	if (in_flight >= tp->snd_cwnd)
		return true;
	u32 left = tp->snd_cwnd - in_flight;
	if (sk_gso_ok(sk) && left * (u32)sysctl_tcp_tso_win_divisor < tp->snd_cwnd &&
	    left * tp->mss_cache < sk->gso_max_size && left < sk->gso_max_segs)
		return true;
	return left <= 3;
}

void tcp_slow_start(tcp_sock *tp)
{
	u32 cwnd = tp->snd_cwnd;
	if (cwnd == 0) {
		static bool told;
		if (!told) {
			told = true;
			pr_err("TCP: snd_cwnd is nul, please report this bug.\n");
		}
		cwnd = 1;
	}
	u32 cnt = cwnd;
	if (sysctl_tcp_max_ssthresh > 0 && tp->snd_cwnd > (u32)sysctl_tcp_max_ssthresh)
		cnt = (u32)sysctl_tcp_max_ssthresh >> 1;
	u32 delta = 0;
	tp->cwnd_acks += cnt;
	while (tp->cwnd_acks >= cwnd) {
		tp->cwnd_acks -= cwnd;
		delta++;
	}
	u32 grown = cwnd + delta;
	tp->snd_cwnd = grown < tp->cwnd_clamp ? grown : tp->cwnd_clamp;
}

void tcp_cong_avoid_ai(tcp_sock *tp, u32 w)
{
	if (tp->cwnd_acks >= w) {
		if (tp->snd_cwnd < tp->cwnd_clamp)
			tp->snd_cwnd++;
		tp->cwnd_acks = 0;
	} else {
		tp->cwnd_acks++;
	}
}

void tcp_reno_cong_avoid(sock *sk, u32, u32 in_flight)
{
	tcp_sock *tp = tcp_sk(sk);
	if (!tcp_is_cwnd_limited(sk, in_flight))
		return;
	if (tp->snd_cwnd <= tp->snd_ssthresh)
		tcp_slow_start(tp);
	else
		tcp_cong_avoid_ai(tp, tp->snd_cwnd);
}

u32 tcp_reno_ssthresh(sock *sk)
{
	u32 half = tcp_sk(sk)->snd_cwnd >> 1;
	return half > 2 ? half : 2;
}

u32 tcp_reno_min_cwnd(const sock *sk) { return tcp_sk(sk)->snd_ssthresh / 2; }

tcp_congestion_ops tcp_reno = {
	.flags = TCP_CONG_NON_RESTRICTED,
	.ssthresh = tcp_reno_ssthresh,
	.min_cwnd = tcp_reno_min_cwnd,
	.cong_avoid = tcp_reno_cong_avoid,
	.name = "reno",
};

/* What a socket has until its connection is set up; never in the registry. */
tcp_congestion_ops tcp_init_congestion_ops = {
	.ssthresh = tcp_reno_ssthresh,
	.min_cwnd = tcp_reno_min_cwnd,
	.cong_avoid = tcp_reno_cong_avoid,
	.name = "",
};

void tcp_cong_avoid(sock *sk, u32 ack, u32 in_flight)
{
	inet_csk(sk)->icsk_ca_ops->cong_avoid(sk, ack, in_flight);
}

void tcp_ca_event(sock *sk, int event)
{
	const tcp_congestion_ops *ca = inet_csk(sk)->icsk_ca_ops;
	if (ca->cwnd_event)
		ca->cwnd_event(sk, (tcp_cong_event)event);
}
