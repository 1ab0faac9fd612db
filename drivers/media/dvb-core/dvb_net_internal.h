/* What the DVB network interface files share: an interface's private record. */
#pragma once

#include <qarno/dvb_demux.h>
#include <qarno/dvb_net.h>
#include <qarno/mutex.h>
#include <qarno/netdevice.h>
#include <qarno/workqueue.h>

/* Receive modes of an interface. */
constexpr int RX_MODE_UNI = 0, RX_MODE_MULTI = 1, RX_MODE_ALL_MULTI = 2, RX_MODE_PROMISC = 3;

struct dvb_net_priv {
	int in_use;           /* opens: up while up */
	u16 pid;
	net_device *net;
	dvb_net *host;
	dmx_demux *demux;
	dmx_section_feed *secfeed;
	dmx_section_filter *secfilter;
	dmx_ts_feed *tsfeed;
	int multi_num;        /* 0..DVB_NET_MULTICAST_MAX */
	dmx_section_filter *multi_secfilter[DVB_NET_MULTICAST_MAX];
	unsigned char multi_macs[DVB_NET_MULTICAST_MAX][6];
	int rx_mode;
	work_item set_multicast_list_wq;
	work_item restart_net_feed_wq;
	u8 feedtype;
	/* ULE decoding: only the TS callback touches these. */
	int need_pusi;        /* wait for a cell that starts a payload unit */
	u8 tscc;              /* the next continuity counter expected */
	skbuff *ule_skb;      /* the SNDU being assembled */
	u8 *ule_next_hdr;     /* where extension-header parsing stands */
	u16 ule_sndu_len;
	u16 ule_sndu_type;
	u8 ule_sndu_type_1;   /* the type's first byte, when the type was split across cells */
	u8 ule_dbit;          /* 1: no destination address */
	u8 ule_bridged;
	int ule_sndu_remain;
	unsigned long ts_count; /* cells seen */
	::mutex mutex;        /* feed start and stop */
};

inline dvb_net_priv *dvb_net_priv_of(const net_device *dev) { return static_cast<dvb_net_priv *>(netdev_priv(dev)); }

void reset_ule(dvb_net_priv *p);
u16 dvb_net_eth_type_trans(skbuff *skb, net_device *dev);
int dvb_net_ts_callback(const u8 *buffer1, size_t buffer1_len, const u8 *buffer2, size_t buffer2_len,
			dmx_ts_feed *feed, int success);
