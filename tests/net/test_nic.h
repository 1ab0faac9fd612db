/*
 * An Ethernet card for the network core's tests. Its transmit operation
 * records each frame it accepts (length, protocol, checksum state and the
 * first bytes) and frees it; it can refuse frames as busy, stop its queue
 * after each frame, and count watchdog time-outs. Received frames go up
 * either through netif_rx (nic_inject) or through a polling context whose
 * poll hands at most its budget of queued frames to netif_receive_skb
 * (nic_queue_rx), completing itself when the ring is empty. It has
 * get_stats64 or only the core's counters, offers the features it is
 * made with, and counts its open, stop and receive-filter calls. A card
 * made queue-less and given a lower card passes its frames on to it, as
 * a stacked virtual device does.
 */
#pragma once

#include <qarno/irqflags.h>
#include <qarno/netif.h>
#include "tests/ktest/irqs_on.h"

namespace testnic {

constexpr int LOG = 32, SNAP = 64;

struct config {
	const char *name = "tnic%d";
	netdev_features_t features = 0; /* offered and active */
	bool stats64 = false;
	bool tx_timeout = true;   /* has the watchdog's operation */
	int watchdog_timeo = 0;   /* jiffies; 0: the core's default */
	int weight = 16;          /* of the polling context */
	unsigned int txqs = 1;
	bool queueless = false;   /* no discipline: the core calls the driver at once */
};

struct sent {
	unsigned int len;
	__be16 protocol;
	u8 ip_summed;
	u8 bytes[SNAP];
};

struct nic {
	net_device *dev;
	napi_context napi;
	skbuff_queue ring;   /* received, waiting for the poll */
	int busy;            /* refuse this many frames; -1: all */
	int accept_first;    /* frames accepted before busy takes effect */
	bool stop_each;      /* stop the queue after each accepted frame */
	int open_result;     /* what ndo_open answers */
	net_device *lower;   /* frames go on to it (a stacked device) instead of being recorded */
	int lower_result;    /* what the last dev_queue_xmit to lower gave */
	int xmits;           /* frames accepted */
	sent log[LOG];       /* the first LOG of them */
	int refused, opens, stops, timeouts, rx_modes, polls;
	unsigned int rx_flags_seen; /* OR of the change_rx_flags arguments */
	rtnl_link_stats64 hw; /* what get_stats64 reports */
};

/* A registered card, up when up is set; null when it cannot be made. */
nic *add(const config &cfg, bool up = false);
/* Unregisters and frees it. */
void remove(nic *n);

/* An Ethernet frame to the card's address of len bytes (header included) carrying proto, tag its byte 14. */
skbuff *frame(nic *n, u16 proto, unsigned int len, u8 tag = 0);
/* frame() prepared for receiving: its protocol set and its header pulled, as a driver does. */
skbuff *rx_frame(nic *n, u16 proto, unsigned int len);
/* Frames up through netif_rx, one at a time, as from an interrupt handler. */
int inject(nic *n, skbuff *skb);
/* Queues a frame on the card's ring and schedules its polling context. */
void queue_rx(nic *n, skbuff *skb);

/*
 * Runs NET_RX or NET_TX once, as their software interrupt would, and
 * leaves what they raise again pending for the next call.
 */
void run_rx();
void run_tx();

/* Interrupts on for a test's scope, as the network core runs: its bottom-half sections need them. */
using irqs_on = kt_irqs_on;

} // namespace testnic
