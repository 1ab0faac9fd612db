/*
 * Interface requests: the records user programs exchange with the
 * interface ioctls of any socket, and the request numbers.
 */
#pragma once

#include <qarno/net.h>
#include <qarno/netdevice.h>
#include <qarno/types.h>

/* A device's old-style hardware settings. */
struct ifmap {
	u32 mem_start;
	u32 mem_end;
	u16 base_addr;
	u8 irq;
	u8 dma;
	u8 port;
};
static_assert(sizeof(ifmap) == 16 && __builtin_offsetof(ifmap, base_addr) == 8 &&
	      __builtin_offsetof(ifmap, port) == 12);

/* One request, exchanged whole. */
struct ifreq {
	char ifr_name[IFNAMSIZ]; /* byte 15 is forced to NUL */
	union {
		sockaddr ifr_addr;
		sockaddr ifr_hwaddr;
		short ifr_flags;
		int ifr_metric;
		int ifr_mtu;
		ifmap ifr_map;
		int ifr_ifindex;
		int ifr_qlen;
		char ifr_newname[IFNAMSIZ];
		void *ifr_data; /* a user address */
	};
};
static_assert(sizeof(ifreq) == 32 && __builtin_offsetof(ifreq, ifr_flags) == 16);

/* The interface listing's buffer. */
struct ifconf {
	int ifc_len;
	char *ifc_buf; /* a user address, or null to learn the length */
};
static_assert(sizeof(ifconf) == 8);

/* Hardware time-stamping settings (SIOCSHWTSTAMP's data). */
struct hwtstamp_config {
	int flags; /* must be 0 */
	int tx_type;
	int rx_filter;
};
static_assert(sizeof(hwtstamp_config) == 12);
constexpr int HWTSTAMP_TX_ONESTEP_SYNC = 2, HWTSTAMP_FILTER_PTP_V2_DELAY_REQ = 14;

enum : unsigned {
	SIOCGIFNAME = 0x8910,
	SIOCSIFLINK = 0x8911,
	SIOCGIFCONF = 0x8912,
	SIOCGIFFLAGS = 0x8913,
	SIOCSIFFLAGS = 0x8914,
	SIOCGIFADDR = 0x8915,
	SIOCSIFADDR = 0x8916,
	SIOCGIFDSTADDR = 0x8917,
	SIOCSIFDSTADDR = 0x8918,
	SIOCGIFBRDADDR = 0x8919,
	SIOCSIFBRDADDR = 0x891a,
	SIOCGIFNETMASK = 0x891b,
	SIOCSIFNETMASK = 0x891c,
	SIOCGIFMETRIC = 0x891d,
	SIOCSIFMETRIC = 0x891e,
	SIOCGIFMEM = 0x891f,
	SIOCSIFMEM = 0x8920,
	SIOCGIFMTU = 0x8921,
	SIOCSIFMTU = 0x8922,
	SIOCSIFNAME = 0x8923,
	SIOCSIFHWADDR = 0x8924,
	SIOCGIFHWADDR = 0x8927,
	SIOCGIFSLAVE = 0x8929,
	SIOCSIFSLAVE = 0x8930,
	SIOCADDMULTI = 0x8931,
	SIOCDELMULTI = 0x8932,
	SIOCGIFINDEX = 0x8933,
	SIOCSIFPFLAGS = 0x8934,
	SIOCGIFPFLAGS = 0x8935,
	SIOCSIFHWBROADCAST = 0x8937,
	SIOCGIFTXQLEN = 0x8942,
	SIOCSIFTXQLEN = 0x8943,
	SIOCETHTOOL = 0x8946,
	SIOCGMIIPHY = 0x8947,
	SIOCGMIIREG = 0x8948,
	SIOCSMIIREG = 0x8949,
	SIOCWANDEV = 0x894a,
	SIOCGIFMAP = 0x8970,
	SIOCSIFMAP = 0x8971,
	SIOCBONDENSLAVE = 0x8990,
	SIOCBONDRELEASE = 0x8991,
	SIOCBONDSETHWADDR = 0x8992,
	SIOCBONDSLAVEINFOQUERY = 0x8993,
	SIOCBONDINFOQUERY = 0x8994,
	SIOCBONDCHANGEACTIVE = 0x8995,
	SIOCBRADDIF = 0x89a2,
	SIOCBRDELIF = 0x89a3,
	SIOCSHWTSTAMP = 0x89b0,
	SIOCDEVPRIVATE = 0x89f0,
	SIOCIWFIRST = 0x8b00,
	SIOCIWLAST = 0x8bff,
};

/* Lists one device's addresses of a family: the bytes written at buf (or, with none, that would be). */
using gifconf_func_t = int (*)(net_device *dev, char *buf, int len);
constexpr int NPROTO_GIFCONF = 41;
/* -EINVAL for a family of 41 or more; a null func removes the family's. */
int register_gifconf(unsigned int family, gifconf_func_t func);
/* Loads the module of a missing interface, as far as the caller may. */
void dev_load(net *ns, const char *name);
/* The ethtool request of ifr; under rtnl_lock. */
int dev_ethtool(net *ns, ifreq *ifr);
/* The wireless-extension requests of ifr. */
int wext_handle_ioctl(net *ns, ifreq *ifr, unsigned int cmd, void *arg);
