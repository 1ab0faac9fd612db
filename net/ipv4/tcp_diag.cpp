/*
 * TCP's part of INET socket diagnostics: its queue sizes and connection
 * record, and the walks over its tables.
 */
#include <net/inet_diag.h>
#include <net/inet_hashtables.h>
#include <net/tcp.h>
#include <qarno/in.h>
#include <qarno/init.h>
#include <qarno/tcp_sockopt.h>

// Registers TCP with the socket diagnostics: the generic walk and lookup run over tcp_hashinfo,
// and the callback here fills in the queue sizes and, when given a buffer, the connection record.
static void tcp_diag_get_info(sock *sk, inet_diag_msg *r, void *info)
{
	const tcp_sock *tp = tcp_sk(sk);
	if (sk->state == TCP_LISTEN) {
		// A listener has no byte stream, so the two fields carry its accept backlog and that
		// backlog's limit.
		r->idiag_rqueue = sk->ack_backlog;
		r->idiag_wqueue = sk->max_ack_backlog;
	} else {
		// Signed, so a read_seq beyond rcv_nxt reports 0 instead of nearly 4 GiB.
		int unread = (int)(tp->rcv_nxt - tp->read_seq);
		r->idiag_rqueue = unread > 0 ? (u32)unread : 0;
		r->idiag_wqueue = tp->write_seq - tp->snd_una;
	}
	if (info)
		tcp_get_info(sk, static_cast<tcp_conn_info *>(info));
}

static void tcp_diag_dump(skbuff *skb, netlink_callback *cb, const inet_diag_req_v2 *r, const nlattr *bc)
{
	inet_diag_dump_icsk(&tcp_hashinfo, skb, cb, r, bc);
}

static int tcp_diag_dump_one(skbuff *in_skb, const nlmsg_header *nlh, const inet_diag_req_v2 *req)
{
	return inet_diag_dump_one_icsk(&tcp_hashinfo, in_skb, nlh, req);
}

static const inet_diag_handler tcp_diag_handler = {
	.dump = tcp_diag_dump,
	.dump_one = tcp_diag_dump_one,
	.idiag_get_info = tcp_diag_get_info,
	.idiag_type = IPPROTO_TCP,
};

static int tcp_diag_init() { return inet_diag_register(&tcp_diag_handler); }
device_initcall(tcp_diag_init, 705);
