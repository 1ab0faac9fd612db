/*
 * Receive and transmit time stamps of sockets: the last packet's time
 * for SIOCGSTAMP and SIOCGSTAMPNS, the per-packet stamps, wireless
 * acknowledgement status and drop counts a reader gets as control
 * messages, and the transmit stamp requests a sender's buffers carry.
 *
 * A sock's stamp has seconds -1 until a packet was stamped, and 0 when
 * its packet arrived before anyone asked for time stamps.
 */
#include <net/scm.h>
#include <net/sock.h>
#include <qarno/errno.h>
#include <qarno/ktime.h>
#include <qarno/net.h>
#include <qarno/netif.h>
#include <qarno/skbuff.h>
#include <qarno/timekeeping.h>
#include <qarno/uaccess.h>

void sock_enable_timestamp(sock *sk, sock_flags flag)
{
	if (sock_flag(sk, flag))
		return;
	bool had = sock_flag(sk, SKF_TIMESTAMP) || sock_flag(sk, SKF_TS_RX_SOFTWARE);
	sock_set_flag(sk, flag);
	if (!had)
		net_enable_timestamp();
}

static int sock_last_stamp(sock *sk, ktime_t *kt)
{
	if (!sock_flag(sk, SKF_TIMESTAMP))
		sock_enable_timestamp(sk, SKF_TIMESTAMP);
	if (ktime_sec(sk->stamp) == -1)
		return -ENOENT;
	if (ktime_sec(sk->stamp) == 0)
		sk->stamp = ktime_get_real();
	*kt = sk->stamp;
	return 0;
}

/* The last stamp as a timeval or timespec, written to the user's record. */
template <typename T> static int put_last_stamp(sock *sk, T *userstamp, T (*convert)(ktime_t))
{
	ktime_t kt;
	if (int err = sock_last_stamp(sk, &kt))
		return err;
	T t = convert(kt);
	return user_write_block(userstamp, &t, sizeof(t)) ? -EFAULT : 0;
}

int sock_get_timestamp(sock *sk, timeval *userstamp) { return put_last_stamp(sk, userstamp, ktime_to_timeval); }
int sock_get_timestampns(sock *sk, timespec *userstamp) { return put_last_stamp(sk, userstamp, ktime_to_timespec); }

int sock_tx_timestamp(sock *sk, u8 *tx_flags)
{
	*tx_flags = 0;
	if (sock_flag(sk, SKF_TS_TX_HARDWARE))
		*tx_flags |= TXF_HW_TSTAMP;
	if (sock_flag(sk, SKF_TS_TX_SOFTWARE))
		*tx_flags |= TXF_SW_TSTAMP;
	if (sock_flag(sk, SKF_WIFI_STATUS))
		*tx_flags |= TXF_WIFI_STATUS;
	return 0;
}

void __sock_recv_timestamp(msghdr *msg, sock *sk, skbuff *skb)
{
	if (sock_flag(sk, SKF_RCVTSTAMP)) {
		if (skb->tstamp == 0)
			skb->tstamp = ktime_get_real();
		if (sock_flag(sk, SKF_RCVTSTAMPNS)) {
			timespec ts = ktime_to_timespec(skb->tstamp);
			put_cmsg(msg, SOL_SOCKET, SCM_TIMESTAMPNS, sizeof(ts), &ts);
		} else {
			timeval tv = ktime_to_timeval(skb->tstamp);
			put_cmsg(msg, SOL_SOCKET, SCM_TIMESTAMP, sizeof(tv), &tv);
		}
	}
	timespec ts[3] = {};
	bool any = false;
	if (skb->tstamp && sock_flag(sk, SKF_TS_SOFTWARE)) {
		ts[0] = ktime_to_timespec(skb->tstamp);
		any = true;
	}
	const skb_shared_hwtstamps *hw = &skb_shinfo(skb)->hw_tstamps;
	if (hw->syststamp && sock_flag(sk, SKF_TS_SYS_HARDWARE)) {
		ts[1] = ktime_to_timespec(hw->syststamp);
		any = true;
	}
	if (hw->hwtstamp && sock_flag(sk, SKF_TS_RAW_HARDWARE)) {
		ts[2] = ktime_to_timespec(hw->hwtstamp);
		any = true;
	}
	if (any)
		put_cmsg(msg, SOL_SOCKET, SCM_TIMESTAMPING, sizeof(ts), ts);
}

void __sock_recv_wifi_status(msghdr *msg, sock *sk, skbuff *skb)
{
	if (!sock_flag(sk, SKF_WIFI_STATUS) || !skb->wifi_acked_valid)
		return;
	int ack = skb->wifi_acked;
	put_cmsg(msg, SOL_SOCKET, SO_WIFI_STATUS, sizeof(ack), &ack);
}

void sock_recv_timestamp(msghdr *msg, sock *sk, skbuff *skb)
{
	const skb_shared_hwtstamps *hw = &skb_shinfo(skb)->hw_tstamps;
	if (sock_flag(sk, SKF_RCVTSTAMP) || sock_flag(sk, SKF_TS_RX_SOFTWARE) ||
	    (skb->tstamp && sock_flag(sk, SKF_TS_SOFTWARE)) || (hw->hwtstamp && sock_flag(sk, SKF_TS_RAW_HARDWARE)) ||
	    (hw->syststamp && sock_flag(sk, SKF_TS_SYS_HARDWARE)))
		__sock_recv_timestamp(msg, sk, skb);
	else
		sk->stamp = skb->tstamp;
	__sock_recv_wifi_status(msg, sk, skb);
}

void __sock_recv_ts_and_drops(msghdr *msg, sock *sk, skbuff *skb)
{
	sock_recv_timestamp(msg, sk, skb);
	/* The queueing path keeps the sock's drop count in the mark. */
	u32 drops = skb->mark;
	if (sock_flag(sk, SKF_RXQ_OVFL) && drops)
		put_cmsg(msg, SOL_SOCKET, SO_RXQ_OVFL, sizeof(drops), &drops);
}
