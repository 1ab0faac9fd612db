/*
 * Reports to a sending socket through its error queue: transmit time
 * stamps and wireless acknowledgements. A queued report is charged to the
 * socket's receive allocation until it is read; a full receive buffer
 * refuses it, and the reporter then drops it silently.
 */
#include <net/dst.h>
#include <net/sock.h>
#include <qarno/errno.h>
#include <qarno/errqueue.h>
#include <qarno/interrupt.h>
#include <qarno/string.h>
#include <qarno/timekeeping.h>

void sock_rmem_free(skbuff *skb)
{
	atomic_sub_return((int)skb->mem_charge, &skb->sk->rmem_alloc);
}

int sock_queue_err_skb(sock *sk, skbuff *skb)
{
	int len = (int)skb->len;
	if (sk_rmem_alloc_get(sk) + (int)skb->mem_charge >= sk->rcvbuf)
		return -ENOMEM;

	skb_orphan(skb);
	skb->sk = sk;
	skb->destructor = sock_rmem_free;
	atomic_add_return((int)skb->mem_charge, &sk->rmem_alloc);
	/* The report may be read long after its sender has gone. */
	skb_dst_keep(skb);

	skb_queue_tail(&sk->error_queue, skb);
	if (!sock_flag(sk, SKF_DEAD))
		sk->data_ready(sk, len);
	return 0;
}

void sock_errqueue_advance(sock *sk)
{
	local_bh_disable();
	skbuff *next = skb_peek(&sk->error_queue);
	sk->err = next ? (int)SKB_EXT_ERR(next)->ee.ee_errno : 0;
	local_bh_enable();
	if (next)
		sk->error_report(sk);
}

namespace {

void report_tx_status(skbuff *skb)
{
	sock_exterr_skb *serr = SKB_EXT_ERR(skb);
	memset(serr, 0, sizeof(*serr));
	serr->ee.ee_errno = ENOMSG;
	serr->ee.ee_origin = SO_EE_ORIGIN_TIMESTAMPING;
}

} // namespace

void skb_tstamp_tx(skbuff *orig, skb_shared_hwtstamps *hwtstamps)
{
	sock *sk = orig->sk;
	if (!sk)
		return;
	skbuff *skb = skb_clone(orig, GFP_ATOMIC);
	if (!skb)
		return;
	if (hwtstamps)
		skb_shinfo(orig)->hw_tstamps = *hwtstamps;
	else
		skb->tstamp = ktime_get_real();
	report_tx_status(skb);
	if (sock_queue_err_skb(sk, skb))
		kfree_skb(skb);
}

void skb_complete_wifi_ack(skbuff *skb, bool acked)
{
	sock *sk = skb->sk;
	skb->wifi_acked_valid = 1;
	skb->wifi_acked = acked;
	report_tx_status(skb);
	if (sock_queue_err_skb(sk, skb))
		kfree_skb(skb);
}
