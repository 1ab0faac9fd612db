/*
 * What the chip's Ethernet MAC driver offers modules: its newest
 * interface, and raw buffers sent on the interface's transmit ring
 * without socket buffers.
 */
#pragma once

struct net_device;

/* The newest probed interface, or null. */
net_device *bcmemac_get_device();
int bcmemac_get_free_txdesc(net_device *dev);
/* Reclaims the descriptors the engine has finished; the number of control blocks reclaimed. */
int bcmemac_xmit_check(net_device *dev);
/*
 * One buffer as one descriptor, with start/end-of-packet flags
 * (0x2000/0x4000); 0 queued, 1 no room. The channel is ignored. The
 * caller holds local interrupts disabled.
 */
int bcmemac_xmit_fragment(int ch, unsigned char *buf, int buf_len, unsigned long tx_flags, net_device *dev);
/*
 * One frame of a header and an optional body and trailer; 0 when queued
 * (or nothing to send), 1 when the ring found no room for it in time.
 */
int bcmemac_xmit_multibuf(int ch, unsigned char *hdr, int hdr_len, unsigned char *buf, int buf_len,
			  unsigned char *tail, int tail_len, net_device *dev);
