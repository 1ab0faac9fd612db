/*
 * What the recording routing-netlink stand-in keeps: the number of link
 * messages of each type sent (rtmsg_ifinfo) and the device and change
 * flags of the last one. The lock is the product stand-in's.
 */
#pragma once

struct net_device;

struct rtmsg_record {
	int newlink, dellink;
	net_device *last_dev;
	unsigned int last_change;
};

extern rtmsg_record rtmsg_seen;
