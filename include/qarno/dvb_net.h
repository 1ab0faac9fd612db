/*
 * IP network interfaces over a transport stream: a receiver driver makes
 * one dvb_net per adapter, whose node lets a program turn a PID into an
 * interface "dvbA_N" fed by MPE sections or ULE packets. The interfaces
 * only receive; frames sent to them are dropped.
 *
 * Locks: [N] the dvb_net's ioctl_mutex.
 */
#pragma once

#include <qarno/dvbdev.h>
#include <qarno/mutex.h>
#include <qarno/types.h>

struct dmx_demux;
struct net_device;

constexpr int DVB_NET_DEVICES_MAX = 10;
constexpr int DVB_NET_MULTICAST_MAX = 10;

constexpr u8 DVB_NET_FEEDTYPE_MPE = 0; /* multiprotocol encapsulation sections, table 0x3E */
constexpr u8 DVB_NET_FEEDTYPE_ULE = 1; /* unidirectional lightweight encapsulation in TS cells */

struct dvb_net {
	dvb_device *dvbdev;
	net_device *device[DVB_NET_DEVICES_MAX]; /* [N] */
	int state[DVB_NET_DEVICES_MAX];           /* [N] 0 free, 1 in use */
	unsigned int exit : 1;                     /* set by release: the last close wakes it */
	dmx_demux *demux;
	mutex ioctl_mutex;
};

/* The node's interface record, and its older form without the feed type. */
struct dvb_net_if {
	u16 pid;
	u16 if_num;
	u8 feedtype;
};
static_assert(sizeof(dvb_net_if) == 6);

struct __dvb_net_if_old {
	u16 pid;
	u16 if_num;
};
static_assert(sizeof(__dvb_net_if_old) == 4);

constexpr unsigned NET_ADD_IF = dvb_iowr('o', 52, sizeof(dvb_net_if));
constexpr unsigned __NET_ADD_IF_OLD = dvb_iowr('o', 52, sizeof(__dvb_net_if_old));
constexpr unsigned NET_REMOVE_IF = dvb_io('o', 53);
constexpr unsigned NET_GET_IF = dvb_iowr('o', 54, sizeof(dvb_net_if));
constexpr unsigned __NET_GET_IF_OLD = dvb_iowr('o', 54, sizeof(__dvb_net_if_old));
static_assert(NET_ADD_IF == 0xC0066F34 && __NET_ADD_IF_OLD == 0xC0046F34 && NET_REMOVE_IF == 0x20006F35);
static_assert(NET_GET_IF == 0xC0066F36 && __NET_GET_IF_OLD == 0xC0046F36);

/* Registers the adapter's net node over demux; 0 or dvb_register_device's error. */
int dvb_net_init(dvb_adapter *adap, dvb_net *dvbnet, dmx_demux *demux);
/* Waits for the node's opener to close it, then removes the node and every interface. May sleep. */
void dvb_net_release(dvb_net *dvbnet);
