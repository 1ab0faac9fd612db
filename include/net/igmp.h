/*
 * IPv4 multicast membership of a device, as the device's IPv4 state
 * starts it, brings it up and down, and ends it.
 */
#pragma once

#include <qarno/byteorder.h>
#include <qarno/types.h>

struct in_device;

void ip_mc_init_dev(in_device *in_dev);
void ip_mc_destroy_dev(in_device *in_dev);
void ip_mc_up(in_device *in_dev);
void ip_mc_down(in_device *in_dev);
void ip_mc_unmap(in_device *in_dev);
void ip_mc_remap(in_device *in_dev);

/* Start-up, from ip_init: /proc/net/igmp and mcfilter. */
int igmp_mc_proc_init();

/* Non-zero when the device has joined the group for this source and protocol. */
int ip_check_mc_rcu(in_device *in_dev, __be32 mc_addr, __be32 src_addr, u16 proto);

struct sock;
struct skbuff;
/* The protocol handler: consumes the buffer, 0. */
int igmp_rcv(skbuff *skb);
/* Leaves every group the socket joined. */
void ip_mc_drop_socket(sock *sk);
/* 1 when the socket's source filter for the group on interface dif lets a packet from rmt_addr pass. */
int ip_mc_sf_allow(sock *sk, __be32 local, __be32 rmt, int dif);
