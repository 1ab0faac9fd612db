/*
 * IPv4 multicast: the groups each device belongs to with their merged
 * source filters and the host side of IGMP versions 1 to 3 (igmp.cpp),
 * and each socket's memberships with their own filters
 * (igmp_socket.cpp).
 *
 * Locks: [R] rtnl_mutex for every change of the lists; readers walk
 * them inside RCU read sections ([rcu]); [B] with bottom halves off
 * (a group's sources, counts and timer; the tombstone list).
 */
#pragma once

#include <qarno/byteorder.h>
#include <qarno/in_mcast.h>
#include <qarno/rcupdate.h>
#include <qarno/timer.h>
#include <qarno/types.h>

struct in_device;
struct skbuff;
struct sock;

constexpr u8 IGMP_HOST_MEMBERSHIP_QUERY = 0x11, IGMP_HOST_MEMBERSHIP_REPORT = 0x12,
	     IGMPV2_HOST_MEMBERSHIP_REPORT = 0x16, IGMP_HOST_LEAVE_MESSAGE = 0x17,
	     IGMPV3_HOST_MEMBERSHIP_REPORT = 0x22;

/* IGMPv3 group record types. */
constexpr u8 IGMPV3_MODE_IS_INCLUDE = 1, IGMPV3_MODE_IS_EXCLUDE = 2, IGMPV3_CHANGE_TO_INCLUDE = 3,
	     IGMPV3_CHANGE_TO_EXCLUDE = 4, IGMPV3_ALLOW_NEW_SOURCES = 5, IGMPV3_BLOCK_OLD_SOURCES = 6;

constexpr __be32 IGMP_ALL_HOSTS = htonl(0xE0000001), IGMP_ALL_ROUTER = htonl(0xE0000002),
		 IGMPV3_ALL_MCR = htonl(0xE0000016);

struct igmphdr {
	u8 type;
	u8 code;
	u16 csum;
	__be32 group;
};
static_assert(sizeof(igmphdr) == 8);

struct igmpv3_query {
	u8 type;
	u8 code;
	u16 csum;
	__be32 group;
	u8 qrv : 3, suppress : 1, resv : 4;
	u8 qqic;
	__be16 nsrcs;
	__be32 srcs[];
};
static_assert(sizeof(igmpv3_query) == 12);

struct igmpv3_grec {
	u8 grec_type;
	u8 grec_auxwords;
	__be16 grec_nsrcs;
	__be32 grec_mca;
	__be32 grec_src[];
};
static_assert(sizeof(igmpv3_grec) == 8);

struct igmpv3_report {
	u8 type;
	u8 resv1;
	u16 csum;
	__be16 resv2;
	__be16 ngrec;
	igmpv3_grec grec[];
};
static_assert(sizeof(igmpv3_report) == 8);

/* One source of a device group: how many filters of each mode name it. [B] */
struct mc_source_rec {
	mc_source_rec *next;
	__be32 addr;
	unsigned long count[2]; /* [MCAST_EXCLUDE], [MCAST_INCLUDE] */
	u8 gsresp; /* named by a pending group-and-source query */
	u8 oldin;  /* in the effective filter before the change being made */
	u8 crcount;
};

/* A group a device belongs to. */
struct mc_group {
	in_device *interface; /* referenced */
	__be32 multiaddr;
	unsigned int sfmode;     /* [B] MCAST_EXCLUDE or MCAST_INCLUDE */
	mc_source_rec *tomb;     /* [B] sources still to be reported as blocked */
	mc_source_rec *sources;  /* [B] */
	unsigned long sfcount[2]; /* [B] filters of each mode on the group */
	mc_group *next;          /* [R][rcu] */
	timer_list timer;        /* the report timer */
	int users;               /* [R] joins */
	int refcnt;              /* [a] */
	u8 tm_running, reporter, unsolicit_count, loaded, gsquery, crcount;
	rcu_callback rcu;
};

/* A socket's source list (include or exclude). */
struct ip_sf_socklist {
	unsigned int sl_max;
	unsigned int sl_count;
	rcu_callback rcu;
	__be32 sl_addr[];
};
constexpr unsigned IP_SFLSIZE(unsigned count) { return sizeof(ip_sf_socklist) + 4 * count; }
/* A full list grows by this many slots. */
constexpr unsigned IP_SFBLOCK = 10;

/* A group a socket joined. */
struct ip_mc_socklist {
	ip_mc_socklist *next; /* [R][rcu] */
	ip_mreqn multi;
	unsigned int sfmode;
	ip_sf_socklist *sflist; /* [R][rcu] */
	rcu_callback rcu;
};

extern int sysctl_igmp_max_memberships;
extern int sysctl_igmp_max_msf;

/* Device groups ([R]). */
void ip_mc_inc_group(in_device *in_dev, __be32 addr);
void ip_mc_dec_group(in_device *in_dev, __be32 addr);
void ip_mc_init_dev(in_device *in_dev);
void ip_mc_destroy_dev(in_device *in_dev);
void ip_mc_up(in_device *in_dev);
void ip_mc_down(in_device *in_dev);
void ip_mc_unmap(in_device *in_dev);
void ip_mc_remap(in_device *in_dev);
void ip_mc_rejoin_groups(in_device *in_dev);

/* Filters on a device group: 0, -ENODEV, -ESRCH, -ENOBUFS (add) or -EINVAL (delete). */
int ip_mc_add_src(in_device *in_dev, __be32 *pmca, int sfmode, int sfcount, __be32 *psfsrc, int delta);
int ip_mc_del_src(in_device *in_dev, __be32 *pmca, int sfmode, int sfcount, __be32 *psfsrc, int delta);

/* IGMPv3 building blocks. */
unsigned long igmpv3_mrc(u8 code);
int is_in(mc_group *pmc, mc_source_rec *psf, int type, int gdeleted, int sdeleted);
void sf_markstate(mc_group *pmc);
int sf_setstate(mc_group *pmc);
int igmpv3_send_report(in_device *in_dev, mc_group *pmc);
void igmpv3_clear_delrec(in_device *in_dev);

/* The protocol's receive handler: always 0, the buffer consumed. */
int igmp_rcv(skbuff *skb);

/* Start-up, from ip_init: /proc/net/igmp and mcfilter. */
int igmp_mc_proc_init();

/* 1 when the device wants the packet of this group, source and protocol. [rcu] */
int ip_check_mc_rcu(in_device *in_dev, __be32 mc_addr, __be32 src_addr, u16 proto);

/* Socket memberships ([R], taken inside). */
int ip_mc_join_group(sock *sk, ip_mreqn *imr);
int ip_mc_leave_group(sock *sk, ip_mreqn *imr);
int ip_mc_source(int add, int omode, sock *sk, ip_mreq_source *mreqs, int ifindex);
int ip_mc_msfilter(sock *sk, ip_msfilter *msf, int ifindex);
/* The filter into the user's record and length: header at optval, the length written to optlen. */
int ip_mc_msfget(sock *sk, ip_msfilter *msf, ip_msfilter *optval, int *optlen);
int ip_mc_gsfget(sock *sk, group_filter *gsf, group_filter *optval, int *optlen);
/* Whether a datagram to loc_addr from rmt_addr received on dif passes the socket's filter. [rcu] */
int ip_mc_sf_allow(sock *sk, __be32 loc_addr, __be32 rmt_addr, int dif);
/* Socket release: every membership left. */
void ip_mc_drop_socket(sock *sk);
