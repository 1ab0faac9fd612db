/*
 * What the recording netlink stand-in keeps: the last broadcast's bytes
 * (up to 512), length, port, group and destination group, the answer of
 * its filter for netlink_receiver, and the number of broadcasts.
 * netlink_listeners is netlink_has_listeners' answer (0 unless a test sets
 * it); netlink_broadcast_result the broadcast's (-ESRCH unless set);
 * netlink_type_count the broadcasts by message type (below 96).
 */
#pragma once

#include <qarno/types.h>

struct sock;

struct netlink_record {
	unsigned char data[512];
	unsigned int len;
	u32 portid, group, dst_group;
	int filtered;
};

extern netlink_record netlink_last;
extern int netlink_broadcasts;
extern int netlink_listeners;
extern int netlink_broadcast_result;
extern sock *netlink_receiver;
constexpr int NETLINK_TYPES_KEPT = 96;
extern int netlink_type_count[NETLINK_TYPES_KEPT];
