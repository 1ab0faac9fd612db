/* Options of packet sockets at level SOL_PACKET. */
#include "internal.h"
#include <qarno/errno.h>
#include <qarno/irqflags.h>
#include <qarno/string.h>
#include <qarno/uaccess.h>

/*
 * Either ring exists: the ring layout options are fixed. A ring request
 * reads them under the socket lock and may sleep before its ring is in
 * place, so they are tested and set under that lock too.
 */
static bool rings_exist(const packet_sock *po) { return po->rx_ring.frame_vector || po->tx_ring.frame_vector; }

/* An integer option's value: exactly 4 bytes when exact, else at least 4. */
static int read_int(const char *optval, unsigned optlen, bool exact, int *val)
{
	if (exact ? optlen != sizeof(int) : optlen < sizeof(int))
		return -EINVAL;
	return user_read_value(*val, reinterpret_cast<const int *>(optval));
}

/* A ring layout option's value: exactly 4 bytes, and no ring yet (the caller holds the socket lock). */
static int read_layout_int(const packet_sock *po, const char *optval, unsigned optlen, int *val)
{
	if (optlen != sizeof(int))
		return -EINVAL;
	if (rings_exist(po))
		return -EBUSY;
	return user_read_value(*val, reinterpret_cast<const int *>(optval));
}

int packet_setsockopt(socket *sock, int level, int optname, char *optval, unsigned optlen)
{
	::sock *sk = sock->sk;
	packet_sock *po = pkt_sk(sk);
	int val, err;
	if (level != SOL_PACKET)
		return -ENOPROTOOPT;

	switch (optname) {
	case PACKET_ADD_MEMBERSHIP:
	case PACKET_DROP_MEMBERSHIP: {
		packet_mreq_max mreq;
		memset(&mreq, 0, sizeof(mreq));
		if (optlen < sizeof(packet_mreq))
			return -EINVAL;
		if (optlen > sizeof(mreq))
			optlen = sizeof(mreq);
		if (user_read_block(&mreq, optval, optlen))
			return -EFAULT;
		if (optlen < mreq.mr_alen + __builtin_offsetof(packet_mreq_max, mr_address))
			return -EINVAL;
		return optname == PACKET_ADD_MEMBERSHIP ? packet_mc_add(sk, &mreq) : packet_mc_drop(sk, &mreq);
	}
	case PACKET_RX_RING:
	case PACKET_TX_RING: {
		tpacket_req_u req_u;
		guard<sock_lock> g(sk);
		unsigned len = po->ring_version == TPACKET_V3 ? sizeof(req_u.req3) : sizeof(req_u.req);
		if (optlen < len)
			return -EINVAL;
		if (po->has_vnet_hdr)
			return -EINVAL;
		memset(&req_u, 0, sizeof(req_u));
		if (user_read_block(&req_u, optval, len))
			return -EFAULT;
		return packet_set_ring(sk, &req_u, 0, optname == PACKET_TX_RING);
	}
	case PACKET_COPY_THRESH:
		if ((err = read_int(optval, optlen, true, &val)))
			return err;
		po->copy_thresh = val;
		return 0;
	case PACKET_VERSION: {
		guard<sock_lock> g(sk);
		if ((err = read_layout_int(po, optval, optlen, &val)))
			return err;
		if (val != TPACKET_V1 && val != TPACKET_V2 && val != TPACKET_V3)
			return -EINVAL;
		po->ring_version = val;
		return 0;
	}
	case PACKET_RESERVE:
	case PACKET_LOSS:
	case PACKET_TX_HAS_OFF: {
		guard<sock_lock> g(sk);
		if ((err = read_layout_int(po, optval, optlen, &val)))
			return err;
		if (optname == PACKET_RESERVE)
			po->ring_reserve = (u32)val;
		else if (optname == PACKET_LOSS)
			po->loss = !!val;
		else
			po->tx_has_off = !!val;
		return 0;
	}
	case PACKET_AUXDATA:
	case PACKET_ORIGDEV:
		if ((err = read_int(optval, optlen, false, &val)))
			return err;
		if (optname == PACKET_AUXDATA)
			po->auxdata = !!val;
		else
			po->origdev = !!val;
		return 0;
	case PACKET_VNET_HDR: {
		if (sock->type != SOCK_RAW)
			return -EINVAL;
		guard<sock_lock> g(sk);
		if (rings_exist(po))
			return -EBUSY;
		if ((err = read_int(optval, optlen, false, &val)))
			return err;
		po->has_vnet_hdr = !!val;
		return 0;
	}
	case PACKET_TIMESTAMP:
		if ((err = read_int(optval, optlen, true, &val)))
			return err;
		po->tstamp_source = (u32)val;
		return 0;
	case PACKET_FANOUT:
		if ((err = read_int(optval, optlen, true, &val)))
			return err;
		return fanout_join(sk, (u16)(val & 0xffff), (u16)((u32)val >> 16));
	default:
		return -ENOPROTOOPT;
	}
}

int packet_getsockopt(socket *sock, int level, int optname, char *optval, int *optlen)
{
	::sock *sk = sock->sk;
	packet_sock *po = pkt_sk(sk);
	int len, val = 0;
	tpacket_stats_v3 st;
	const void *data = &val;
	unsigned lv = sizeof(int);

	if (level != SOL_PACKET)
		return -ENOPROTOOPT;
	if (user_read_value(len, optlen))
		return -EFAULT;
	if (len < 0)
		return -EINVAL;

	switch (optname) {
	case PACKET_STATISTICS: {
		{
			guard<irqsave> g;
			st.tp_packets = po->stats.tp_packets + po->stats.tp_drops;
			st.tp_drops = po->stats.tp_drops;
			st.tp_freeze_q_cnt = po->stats_v3.tp_freeze_q_cnt;
			memset(&po->stats, 0, sizeof(po->stats));
		}
		data = &st;
		lv = po->ring_version == TPACKET_V3 ? sizeof(tpacket_stats_v3) : sizeof(tpacket_stats);
		break;
	}
	case PACKET_AUXDATA:
		val = po->auxdata;
		break;
	case PACKET_ORIGDEV:
		val = po->origdev;
		break;
	case PACKET_VNET_HDR:
		val = po->has_vnet_hdr;
		break;
	case PACKET_VERSION:
		val = po->ring_version;
		break;
	case PACKET_HDRLEN:
		if (len > (int)sizeof(int))
			len = sizeof(int);
		if (user_read_block(&val, optval, len))
			return -EFAULT;
		switch (val) {
		case TPACKET_V1:
			val = sizeof(tpacket_hdr);
			break;
		case TPACKET_V2:
			val = sizeof(tpacket2_hdr);
			break;
		case TPACKET_V3:
			val = sizeof(tpacket3_hdr);
			break;
		default:
			return -EINVAL;
		}
		break;
	case PACKET_RESERVE:
		val = (int)po->ring_reserve;
		break;
	case PACKET_LOSS:
		val = po->loss;
		break;
	case PACKET_TIMESTAMP:
		val = (int)po->tstamp_source;
		break;
	case PACKET_FANOUT:
		val = po->fanout ? (int)(po->fanout->id | ((u32)po->fanout->mode << 16)) : 0;
		break;
	case PACKET_TX_HAS_OFF:
		val = po->tx_has_off;
		break;
	default:
		return -ENOPROTOOPT;
	}

	if ((unsigned)len > lv)
		len = (int)lv;
	if (user_write_value(len, optlen))
		return -EFAULT;
	if (user_write_block(optval, data, len))
		return -EFAULT;
	return 0;
}
