/*
 * Network devices: the record every driver and every part of the network
 * core shares, its operations, transmit queues and address lists, the
 * receive handlers and polling contexts, the device notifier chain, and
 * registration.
 *
 * Locking: [R] changes under rtnl_lock; [L] the device list and hashes,
 * changed under rtnl_lock with software interrupts disabled and read
 * under rcu_read_lock; [a] atomic bit operations; [I] with interrupts
 * masked; [D] the driver's.
 */
#pragma once

#include <qarno/device.h>
#include <qarno/dynamic_queue_limits.h>
#include <qarno/list.h>
#include <qarno/notifier.h>
#include <qarno/pm_qos.h>
#include <qarno/printk.h>
#include <qarno/rcupdate.h>
#include <qarno/rtnetlink.h>
#include <qarno/seqlock.h>
#include <qarno/skbuff.h>
#include <qarno/timer.h>
#include <qarno/types.h>

struct net;
struct net_device;
struct qdisc;
struct ethtool_ops;
struct iw_handler_def;
struct iw_public_data;
struct neighbour;
struct neigh_parms;
struct hh_cache;
struct sockaddr;
struct ifreq;
struct ifmap;
struct sock;
struct in_device;
struct inet6_dev;
struct wireless_dev;
struct phy_device;
struct rtnl_link_ops;
struct attribute_group;
struct class_attribute;

constexpr int IFNAMSIZ = 16;
constexpr int IFALIASZ = 256;
constexpr int MAX_ADDR_LEN = 32;
constexpr int NETDEV_HASHBITS = 8;
constexpr int NETDEV_HASHENTRIES = 1 << NETDEV_HASHBITS;
constexpr unsigned int NETDEV_ALIGN = 32;

using netdev_features_t = u64;

/* Feature bits. */
enum : int {
	NETIF_F_SG_BIT = 0,
	NETIF_F_IP_CSUM_BIT = 1,
	NETIF_F_HW_CSUM_BIT = 3,
	NETIF_F_IPV6_CSUM_BIT = 4,
	NETIF_F_HIGHDMA_BIT = 5,
	NETIF_F_FRAGLIST_BIT = 6,
	NETIF_F_HW_VLAN_TX_BIT = 7,
	NETIF_F_HW_VLAN_RX_BIT = 8,
	NETIF_F_HW_VLAN_FILTER_BIT = 9,
	NETIF_F_VLAN_CHALLENGED_BIT = 10,
	NETIF_F_GSO_BIT = 11,
	NETIF_F_LLTX_BIT = 12,
	NETIF_F_NETNS_LOCAL_BIT = 13,
	NETIF_F_GRO_BIT = 14,
	NETIF_F_LRO_BIT = 15,
	NETIF_F_GSO_SHIFT = 16,
	NETIF_F_TSO_BIT = 16,
	NETIF_F_UFO_BIT = 17,
	NETIF_F_GSO_ROBUST_BIT = 18,
	NETIF_F_TSO_ECN_BIT = 19,
	NETIF_F_TSO6_BIT = 20,
	NETIF_F_FSO_BIT = 21,
	NETIF_F_GSO_GRE_BIT = 22,
	NETIF_F_GSO_UDP_TUNNEL_BIT = 23,
	NETIF_F_GSO_LAST = NETIF_F_GSO_UDP_TUNNEL_BIT,
	NETIF_F_FCOE_CRC_BIT = 24,
	NETIF_F_NOCACHE_COPY_BIT = 30,
};

constexpr netdev_features_t netif_f(int bit) { return (netdev_features_t)1 << bit; }
constexpr netdev_features_t NETIF_F_SG = netif_f(NETIF_F_SG_BIT);
constexpr netdev_features_t NETIF_F_IP_CSUM = netif_f(NETIF_F_IP_CSUM_BIT);
constexpr netdev_features_t NETIF_F_HW_CSUM = netif_f(NETIF_F_HW_CSUM_BIT);
constexpr netdev_features_t NETIF_F_IPV6_CSUM = netif_f(NETIF_F_IPV6_CSUM_BIT);
constexpr netdev_features_t NETIF_F_HIGHDMA = netif_f(NETIF_F_HIGHDMA_BIT);
constexpr netdev_features_t NETIF_F_FRAGLIST = netif_f(NETIF_F_FRAGLIST_BIT);
constexpr netdev_features_t NETIF_F_HW_VLAN_TX = netif_f(NETIF_F_HW_VLAN_TX_BIT);
constexpr netdev_features_t NETIF_F_HW_VLAN_RX = netif_f(NETIF_F_HW_VLAN_RX_BIT);
constexpr netdev_features_t NETIF_F_HW_VLAN_FILTER = netif_f(NETIF_F_HW_VLAN_FILTER_BIT);
constexpr netdev_features_t NETIF_F_VLAN_CHALLENGED = netif_f(NETIF_F_VLAN_CHALLENGED_BIT);
constexpr netdev_features_t NETIF_F_GSO = netif_f(NETIF_F_GSO_BIT);
constexpr netdev_features_t NETIF_F_LLTX = netif_f(NETIF_F_LLTX_BIT);
constexpr netdev_features_t NETIF_F_NETNS_LOCAL = netif_f(NETIF_F_NETNS_LOCAL_BIT);
constexpr netdev_features_t NETIF_F_GRO = netif_f(NETIF_F_GRO_BIT);
constexpr netdev_features_t NETIF_F_LRO = netif_f(NETIF_F_LRO_BIT);
constexpr netdev_features_t NETIF_F_TSO = netif_f(NETIF_F_TSO_BIT);
constexpr netdev_features_t NETIF_F_UFO = netif_f(NETIF_F_UFO_BIT);
constexpr netdev_features_t NETIF_F_TSO_ECN = netif_f(NETIF_F_TSO_ECN_BIT);
constexpr netdev_features_t NETIF_F_TSO6 = netif_f(NETIF_F_TSO6_BIT);
constexpr netdev_features_t NETIF_F_FSO = netif_f(NETIF_F_FSO_BIT);
constexpr netdev_features_t NETIF_F_FCOE_CRC = netif_f(NETIF_F_FCOE_CRC_BIT);
constexpr netdev_features_t NETIF_F_NOCACHE_COPY = netif_f(NETIF_F_NOCACHE_COPY_BIT);
constexpr netdev_features_t NETIF_F_GSO_MASK = 0x00ff0000;
constexpr netdev_features_t NETIF_F_ALL_CSUM = NETIF_F_IP_CSUM | NETIF_F_HW_CSUM | NETIF_F_IPV6_CSUM;
constexpr netdev_features_t NETIF_F_SOFT_FEATURES = NETIF_F_GSO | NETIF_F_GRO;

/* Interface flags (flags). */
constexpr unsigned int IFF_UP = 0x1;
constexpr unsigned int IFF_BROADCAST = 0x2;
constexpr unsigned int IFF_DEBUG = 0x4;
constexpr unsigned int IFF_LOOPBACK = 0x8;
constexpr unsigned int IFF_POINTOPOINT = 0x10;
constexpr unsigned int IFF_NOTRAILERS = 0x20;
constexpr unsigned int IFF_RUNNING = 0x40;
constexpr unsigned int IFF_NOARP = 0x80;
constexpr unsigned int IFF_PROMISC = 0x100;
constexpr unsigned int IFF_ALLMULTI = 0x200;
constexpr unsigned int IFF_MASTER = 0x400;
constexpr unsigned int IFF_SLAVE = 0x800;
constexpr unsigned int IFF_MULTICAST = 0x1000;
constexpr unsigned int IFF_PORTSEL = 0x2000;
constexpr unsigned int IFF_AUTOMEDIA = 0x4000;
constexpr unsigned int IFF_DYNAMIC = 0x8000;
constexpr unsigned int IFF_LOWER_UP = 0x10000;
constexpr unsigned int IFF_DORMANT = 0x20000;
constexpr unsigned int IFF_ECHO = 0x40000;

/* Private flags (priv_flags). */
constexpr unsigned int IFF_XMIT_DST_RELEASE = 0x400;
constexpr unsigned int IFF_TX_SKB_SHARING = 0x10000;
constexpr unsigned int IFF_UNICAST_FLT = 0x20000;
constexpr unsigned int IFF_SUPP_NOFCS = 0x80000; /* can send frames without a frame check sequence */

/* Device state bits (state). */
enum : int {
	__LINK_STATE_START = 0,
	__LINK_STATE_PRESENT = 1,
	__LINK_STATE_NOCARRIER = 2,
	__LINK_STATE_LINKWATCH_PENDING = 3,
	__LINK_STATE_DORMANT = 4,
};

/* Operational states (operstate) and link modes (link_mode). */
enum : u8 {
	IF_OPER_UNKNOWN = 0,
	IF_OPER_NOTPRESENT = 1,
	IF_OPER_DOWN = 2,
	IF_OPER_LOWERLAYERDOWN = 3,
	IF_OPER_TESTING = 4,
	IF_OPER_DORMANT = 5,
	IF_OPER_UP = 6,
};
enum : u8 {
	IF_LINK_MODE_DEFAULT = 0,
	IF_LINK_MODE_DORMANT = 1,
};

/* Registration states (reg_state). */
enum : u8 {
	NETREG_UNINITIALIZED = 0,
	NETREG_REGISTERED = 1,
	NETREG_UNREGISTERING = 2,
	NETREG_UNREGISTERED = 3,
	NETREG_RELEASED = 4,
	NETREG_DUMMY = 5,
};

/* Link-creation states (rtnl_link_state). */
enum : u16 {
	RTNL_LINK_INITIALIZED = 0,
	RTNL_LINK_INITIALIZING = 1,
};

/* How the hardware address was assigned (addr_assign_type). */
enum : u8 {
	NET_ADDR_PERM = 0,
	NET_ADDR_RANDOM = 1,
	NET_ADDR_STOLEN = 2,
	NET_ADDR_SET = 3,
};

/* Hardware types. */
constexpr u16 ARPHRD_ETHER = 1;
constexpr u16 ARPHRD_LOOPBACK = 772;

/* Events on netdev_chain; the data is the device. */
enum : unsigned long {
	NETDEV_UP = 1,
	NETDEV_DOWN = 2,
	NETDEV_CHANGE = 4,
	NETDEV_REGISTER = 5,
	NETDEV_UNREGISTER = 6,
	NETDEV_CHANGEMTU = 7,
	NETDEV_CHANGEADDR = 8,
	NETDEV_GOING_DOWN = 9,
	NETDEV_CHANGENAME = 10,
	NETDEV_FEAT_CHANGE = 11,
	NETDEV_PRE_UP = 13,
	NETDEV_POST_INIT = 16,
	NETDEV_UNREGISTER_FINAL = 17,
	NETDEV_NOTIFY_PEERS = 19,
};

/* Results of start_xmit and of the transmit path. */
constexpr int NETDEV_TX_OK = 0x00;
constexpr int NETDEV_TX_BUSY = 0x10;
constexpr int NETDEV_TX_LOCKED = 0x20;
constexpr int NET_XMIT_SUCCESS = 0x00;
constexpr int NET_XMIT_DROP = 0x01;
constexpr int NET_XMIT_CN = 0x02;
constexpr int NET_XMIT_POLICED = 0x03;
constexpr int NET_XMIT_MASK = 0x0f;
constexpr int NET_RX_SUCCESS = 0;
constexpr int NET_RX_DROP = 1;

/* The driver-maintained counters. */
struct net_device_stats {
	unsigned long rx_packets;
	unsigned long tx_packets;
	unsigned long rx_bytes;
	unsigned long tx_bytes;
	unsigned long rx_errors;
	unsigned long tx_errors;
	unsigned long rx_dropped;
	unsigned long tx_dropped;
	unsigned long multicast;
	unsigned long collisions;
	unsigned long rx_length_errors;
	unsigned long rx_over_errors;
	unsigned long rx_crc_errors;
	unsigned long rx_frame_errors;
	unsigned long rx_fifo_errors;
	unsigned long rx_missed_errors;
	unsigned long tx_aborted_errors;
	unsigned long tx_carrier_errors;
	unsigned long tx_fifo_errors;
	unsigned long tx_heartbeat_errors;
	unsigned long tx_window_errors;
	unsigned long rx_compressed;
	unsigned long tx_compressed;
};
static_assert(sizeof(net_device_stats) == 23 * 4);

/* The same counters, 64 bits wide, as dev_get_stats reports them. */
struct rtnl_link_stats64 {
	u64 rx_packets;
	u64 tx_packets;
	u64 rx_bytes;
	u64 tx_bytes;
	u64 rx_errors;
	u64 tx_errors;
	u64 rx_dropped;
	u64 tx_dropped;
	u64 multicast;
	u64 collisions;
	u64 rx_length_errors;
	u64 rx_over_errors;
	u64 rx_crc_errors;
	u64 rx_frame_errors;
	u64 rx_fifo_errors;
	u64 rx_missed_errors;
	u64 tx_aborted_errors;
	u64 tx_carrier_errors;
	u64 tx_fifo_errors;
	u64 tx_heartbeat_errors;
	u64 tx_window_errors;
	u64 rx_compressed;
	u64 tx_compressed;
};
static_assert(sizeof(rtnl_link_stats64) == 23 * 8);

/* Address entry types. */
enum : u8 {
	NETDEV_HW_ADDR_T_LAN = 1,
	NETDEV_HW_ADDR_T_SAN = 2,
	NETDEV_HW_ADDR_T_SLAVE = 3,
	NETDEV_HW_ADDR_T_UNICAST = 4,
	NETDEV_HW_ADDR_T_MULTICAST = 5,
};

/* One link-layer address of a list; freed a grace period after its last reference. */
struct netdev_hw_addr {
	list_head list;
	unsigned char addr[MAX_ADDR_LEN];
	unsigned char type;
	bool global_use;
	int refcount;
	int synced; /* times copied into another list */
	rcu_callback rcu_head;
};
static_assert(sizeof(netdev_hw_addr) == 8 + 32 + 4 + 8 + 8);

struct netdev_hw_addr_list {
	list_head list;
	int count;
};
static_assert(sizeof(netdev_hw_addr_list) == 12);

#define netdev_hw_addr_list_for_each(ha, l) list_for_each_entry(ha, &(l)->list, list)
#define netdev_for_each_uc_addr(ha, dev) netdev_hw_addr_list_for_each(ha, &(dev)->uc)
#define netdev_for_each_mc_addr(ha, dev) netdev_hw_addr_list_for_each(ha, &(dev)->mc)
inline int netdev_hw_addr_list_count(const netdev_hw_addr_list *l) { return l->count; }
inline bool netdev_hw_addr_list_empty(const netdev_hw_addr_list *l) { return l->count == 0; }

/* Transmit queue state bits. */
enum : int {
	__QUEUE_STATE_DRV_XOFF = 0,
	__QUEUE_STATE_STACK_XOFF = 1,
	__QUEUE_STATE_FROZEN = 2,
};

/* One transmit queue of a device; the array is allocated zeroed. */
struct netdev_queue {
	net_device *dev;
	::qdisc *qdisc;       /* the current discipline */
	::qdisc *qdisc_sleeping; /* the configured one, current once activated */
	kobject kobj;       /* "tx-%u" under "queues" */
	int xmit_lock_owner; /* processor holding the transmit lock, -1 when free */
	unsigned long trans_start; /* jiffies of the last transmission */
	unsigned long trans_timeout; /* watchdog time-outs */
	unsigned long state; /* [a] __QUEUE_STATE_* */
	::dql dql;
};

/* The operations a driver fills; the core calls a slot only when it is set, except start_xmit. */
struct net_device_ops {
	int (*ndo_init)(net_device *dev);
	void (*ndo_uninit)(net_device *dev);
	int (*ndo_open)(net_device *dev);
	int (*ndo_stop)(net_device *dev);
	int (*ndo_start_xmit)(skbuff *skb, net_device *dev);
	u16 (*ndo_select_queue)(net_device *dev, skbuff *skb);
	void (*ndo_change_rx_flags)(net_device *dev, int flags);
	void (*ndo_set_rx_mode)(net_device *dev);
	int (*ndo_set_mac_address)(net_device *dev, void *addr);
	int (*ndo_validate_addr)(net_device *dev);
	int (*ndo_do_ioctl)(net_device *dev, ifreq *ifr, int cmd);
	int (*ndo_set_config)(net_device *dev, ifmap *map);
	int (*ndo_change_mtu)(net_device *dev, int new_mtu);
	int (*ndo_neigh_setup)(net_device *dev, neigh_parms *parms);
	void (*ndo_tx_timeout)(net_device *dev);
	rtnl_link_stats64 *(*ndo_get_stats64)(net_device *dev, rtnl_link_stats64 *storage);
	net_device_stats *(*ndo_get_stats)(net_device *dev);
	int (*ndo_vlan_rx_add_vid)(net_device *dev, u16 vid);
	int (*ndo_vlan_rx_kill_vid)(net_device *dev, u16 vid);
	int (*ndo_set_vf_mac)(net_device *dev, int queue, u8 *mac);
	int (*ndo_set_vf_vlan)(net_device *dev, int queue, u16 vlan, u8 qos);
	int (*ndo_set_vf_tx_rate)(net_device *dev, int vf, int rate);
	int (*ndo_set_vf_spoofchk)(net_device *dev, int vf, bool setting);
	int (*ndo_get_vf_config)(net_device *dev, int vf, void *ivf);
	int (*ndo_set_vf_port)(net_device *dev, int vf, void *port[]);
	int (*ndo_get_vf_port)(net_device *dev, int vf, skbuff *skb);
	int (*ndo_setup_tc)(net_device *dev, u8 tc);
	int (*ndo_add_slave)(net_device *dev, net_device *slave_dev);
	int (*ndo_del_slave)(net_device *dev, net_device *slave_dev);
	netdev_features_t (*ndo_fix_features)(net_device *dev, netdev_features_t features);
	int (*ndo_set_features)(net_device *dev, netdev_features_t features);
	int (*ndo_neigh_construct)(neighbour *n);
	void (*ndo_neigh_destroy)(neighbour *n);
	int (*ndo_fdb_add)(void *ndm, void *tb[], net_device *dev, const unsigned char *addr, u16 flags);
	int (*ndo_fdb_del)(void *ndm, void *tb[], net_device *dev, const unsigned char *addr);
	int (*ndo_fdb_dump)(skbuff *skb, void *cb, net_device *dev, int idx);
	int (*ndo_bridge_setlink)(net_device *dev, void *nlh);
	int (*ndo_bridge_getlink)(skbuff *skb, u32 pid, u32 seq, net_device *dev, u32 filter_mask);
	int (*ndo_bridge_dellink)(net_device *dev, void *nlh);
	int (*ndo_change_carrier)(net_device *dev, bool new_carrier);
};

/* Link-layer header builder of a device type. */
struct header_ops {
	int (*create)(skbuff *skb, net_device *dev, unsigned short type, const void *daddr, const void *saddr,
		      unsigned int len);
	int (*parse)(const skbuff *skb, unsigned char *haddr);
	int (*rebuild)(skbuff *skb);
	int (*cache)(const neighbour *neigh, hh_cache *hh, u16 type);
	void (*cache_update)(hh_cache *hh, const net_device *dev, const unsigned char *haddr);
};

/* Queue range of one traffic class. */
struct netdev_tc_txq {
	u16 count;
	u16 offset;
};

constexpr int TC_MAX_QUEUE = 16;
constexpr int TC_BITMASK = 15;

struct net_device {
	char name[IFNAMSIZ];
	hlist_node name_hlist; /* [L] */
	char *ifalias;         /* [R] */
	unsigned long mem_end;
	unsigned long mem_start;
	unsigned long base_addr;
	unsigned int irq;
	unsigned long state; /* [a] __LINK_STATE_* */
	list_head dev_list;  /* [L] registration order */
	list_head napi_list;
	list_head unreg_list; /* [R] a batch being unregistered */
	netdev_features_t features;
	netdev_features_t hw_features;
	netdev_features_t wanted_features;
	netdev_features_t vlan_features;
	netdev_features_t hw_enc_features;
	int ifindex;
	int iflink;
	net_device_stats stats; /* [D] */
	int rx_dropped;         /* [a] dropped by the core, added to rx_dropped in reports */
	const iw_handler_def *wireless_handlers;
	iw_public_data *wireless_data;
	const net_device_ops *netdev_ops;
	const ::ethtool_ops *ethtool_ops;
	const ::header_ops *header_ops;
	unsigned int flags;
	unsigned int priv_flags;
	unsigned short gflags;   /* the user's IFF_PROMISC and IFF_ALLMULTI */
	unsigned short padded;   /* bytes from the allocation to the record */
	unsigned char operstate;
	unsigned char link_mode;
	unsigned char if_port;
	unsigned char dma;
	unsigned int mtu;
	unsigned short type;
	unsigned short hard_header_len;
	unsigned short needed_headroom;
	unsigned short needed_tailroom;
	unsigned char perm_addr[MAX_ADDR_LEN];
	unsigned char addr_assign_type;
	unsigned char addr_len;
	unsigned short neigh_priv_len;
	unsigned short dev_id;
	netdev_hw_addr_list uc;
	netdev_hw_addr_list mc;
	bool uc_promisc;
	unsigned int promiscuity;
	unsigned int allmulti;
	void *atalk_ptr;
	in_device *ip_ptr;
	void *dn_ptr;
	inet6_dev *ip6_ptr;
	void *ax25_ptr;
	wireless_dev *ieee80211_ptr;
	unsigned long last_rx;
	list_head upper_dev_list; /* [R] */
	unsigned char *dev_addr;  /* the first entry of dev_addrs */
	netdev_hw_addr_list dev_addrs; /* [R] */
	unsigned char broadcast[MAX_ADDR_LEN];
	kset *queues_kset;
	int (*rx_handler)(skbuff **pskb); /* [R] set, read under rcu_read_lock */
	void *rx_handler_data;
	netdev_queue *ingress_queue;
	netdev_queue *_tx;
	unsigned int num_tx_queues;
	unsigned int real_num_tx_queues;
	::qdisc *qdisc;
	unsigned long tx_queue_len;
	unsigned long trans_start;
	int watchdog_timeo;
	timer_list watchdog_timer;
	int *pcpu_refcnt; /* [I] */
	list_head todo_list;
	hlist_node index_hlist; /* [L] */
	list_head link_watch_list; /* [I] */
	u8 reg_state;              /* [R] NETREG_* */
	bool dismantle;
	u16 rtnl_link_state;
	void (*destructor)(net_device *dev);
	void *ml_priv;
	void *garp_port;
	void *mrp_port;
	::device dev;
	const attribute_group *sysfs_groups[4];
	const ::rtnl_link_ops *rtnl_link_ops;
	unsigned int gso_max_size;
	u16 gso_max_segs;
	u8 num_tc;
	netdev_tc_txq tc_to_txq[TC_MAX_QUEUE];
	u8 prio_tc_map[TC_BITMASK + 1];
	phy_device *phydev;
	lock_class_key *qdisc_tx_busylock;
	int group;
	struct pm_qos_request pm_qos_req;
};

#define to_net_dev(d) container_of(d, net_device, dev)

inline int netdev_uc_count(const net_device *dev) { return dev->uc.count; }
inline int netdev_mc_count(const net_device *dev) { return dev->mc.count; }

constexpr unsigned long netdev_aligned(unsigned long n) { return (n + NETDEV_ALIGN - 1) & ~(NETDEV_ALIGN - 1); }

/* The driver's private area, at the next 32-byte boundary after the record. */
inline void *netdev_priv(const net_device *dev) { return (char *)dev + netdev_aligned(sizeof(net_device)); }

/* The name, or what messages call a device not registered. */
inline const char *netdev_name(const net_device *dev)
{
	return dev->reg_state == NETREG_REGISTERED ? dev->name : "(unregistered net_device)";
}

/* The devices of a namespace in registration order ([L]). */
#define for_each_netdev(ns, d) list_for_each_entry(d, &(ns)->dev_base_head, dev_list)
#define for_each_netdev_safe(ns, d, n) list_for_each_entry_safe(d, n, &(ns)->dev_base_head, dev_list)
#define for_each_netdev_rcu(ns, d) for_each_netdev(ns, d)

/* The device's namespace: there is only the initial one. */
extern net init_net;
inline net *dev_net(const net_device *) { return &init_net; }

inline netdev_queue *netdev_get_tx_queue(const net_device *dev, unsigned int index) { return &dev->_tx[index]; }

/* The device's link-layer header on skb: its length, negative when incomplete; 0 without header operations. */
inline int dev_hard_header(skbuff *skb, net_device *dev, unsigned short type, const void *daddr, const void *saddr,
			   unsigned int len)
{
	if (!dev->header_ops || !dev->header_ops->create)
		return 0;
	return dev->header_ops->create(skb, dev, type, daddr, saddr, len);
}

inline bool netif_running(const net_device *dev) { return dev->state & (1UL << __LINK_STATE_START); }
inline bool netif_device_present(const net_device *dev) { return dev->state & (1UL << __LINK_STATE_PRESENT); }
inline bool netif_carrier_ok(const net_device *dev) { return !(dev->state & (1UL << __LINK_STATE_NOCARRIER)); }
inline bool netif_dormant(const net_device *dev) { return dev->state & (1UL << __LINK_STATE_DORMANT); }
/* The dormant bit; a change is a link event. */
void netif_dormant_on(net_device *dev);
void netif_dormant_off(net_device *dev);
inline bool netif_oper_up(const net_device *dev)
{
	return dev->operstate == IF_OPER_UP || dev->operstate == IF_OPER_UNKNOWN;
}

/* The polling context of a driver's receive ring. */
enum : int {
	NAPI_STATE_SCHED = 0,
	NAPI_STATE_DISABLE = 1,
	NAPI_STATE_NPSVC = 2,
};

struct napi_context {
	list_head poll_list;
	unsigned long state; /* [a] NAPI_STATE_* */
	int weight;
	unsigned int gro_count;
	int (*poll)(napi_context *napi, int budget);
	net_device *dev;
	skbuff *gro_list;
	skbuff *skb;
	list_head dev_list;
};
static_assert(sizeof(napi_context) == 44);

/* A receive handler: a tap for ETH_P_ALL, else one EtherType. */
struct packet_type {
	u16 type; /* network order */
	net_device *dev;
	int (*func)(skbuff *skb, net_device *dev, packet_type *pt, net_device *orig_dev);
	bool (*id_match)(packet_type *pt, sock *sk);
	void *af_packet_priv;
	list_head list;
};

constexpr int PTYPE_HASH_SIZE = 16;
constexpr int PTYPE_HASH_MASK = PTYPE_HASH_SIZE - 1;

/* Start-up state: 1 until net_dev_init has run; registering before that is a fatal trap. */
extern int dev_boot_phase;
extern raw_notifier_head netdev_chain;
extern list_head net_todo_list;
extern seqcount devnet_rename_seq;

/* The operations of a device whose driver gives none. */
extern const ::ethtool_ops default_ethtool_ops;

/* Allocation and release. */
net_device *alloc_netdev_mqs(int sizeof_priv, const char *name, void (*setup)(net_device *dev),
			     unsigned int txqs, unsigned int rxqs);
inline net_device *alloc_netdev(int sizeof_priv, const char *name, void (*setup)(net_device *dev))
{
	return alloc_netdev_mqs(sizeof_priv, name, setup, 1, 1);
}
void free_netdev(net_device *dev);
int init_dummy_netdev(net_device *dev);

/* Naming. */
bool dev_valid_name(const char *name);
int dev_alloc_name(net_device *dev, const char *name);

/* Registration, under rtnl_lock unless the name says it takes it. */
int register_netdevice(net_device *dev);
int register_netdev(net_device *dev);
void unregister_netdevice_queue(net_device *dev, list_head *head);
void unregister_netdevice_many(list_head *head);
inline void unregister_netdevice(net_device *dev) { unregister_netdevice_queue(dev, nullptr); }
void unregister_netdev(net_device *dev);
void netdev_run_todo();

int register_netdevice_notifier(notifier_block *nb);
int unregister_netdevice_notifier(notifier_block *nb);
int call_netdevice_notifiers(unsigned long val, net_device *dev);

/* Lookups; the forms without a leading "__" or "_rcu" take a reference. */
net_device *__dev_get_by_name(net *ns, const char *name);
net_device *dev_get_by_name_rcu(net *ns, const char *name);
net_device *dev_get_by_name(net *ns, const char *name);
net_device *__dev_get_by_index(net *ns, int ifindex);
net_device *dev_get_by_index_rcu(net *ns, int ifindex);
net_device *dev_get_by_index(net *ns, int ifindex);
net_device *dev_getbyhwaddr_rcu(net *ns, unsigned short type, const char *hwaddr);
net_device *__dev_getfirstbyhwtype(net *ns, unsigned short type);
net_device *dev_getfirstbyhwtype(net *ns, unsigned short type);
net_device *dev_get_by_flags_rcu(net *ns, unsigned int flags, unsigned int mask);

/* References: each change with interrupts masked. */
void dev_hold(net_device *dev);
void dev_put(net_device *dev);
int netdev_refcnt_read(const net_device *dev);

/* Messages naming the device. */
int netdev_printk(const char *level, const net_device *dev, const char *format, ...) __printf(3, 4);
int netdev_emerg(const net_device *dev, const char *format, ...) __printf(2, 3);
int netdev_alert(const net_device *dev, const char *format, ...) __printf(2, 3);
int netdev_crit(const net_device *dev, const char *format, ...) __printf(2, 3);
int netdev_err(const net_device *dev, const char *format, ...) __printf(2, 3);
int netdev_warn(const net_device *dev, const char *format, ...) __printf(2, 3);
int netdev_notice(const net_device *dev, const char *format, ...) __printf(2, 3);
int netdev_info(const net_device *dev, const char *format, ...) __printf(2, 3);
const char *netdev_drivername(const net_device *dev);

int netif_get_num_default_rss_queues();
netdev_features_t netdev_increment_features(netdev_features_t all, netdev_features_t one, netdev_features_t mask);
int dev_change_net_namespace(net_device *dev, net *ns, const char *pat);
void netif_stacked_transfer_operstate(const net_device *rootdev, net_device *dev);

/* Devices stacked on others (under rtnl_lock but the _rcu form). */
int netdev_upper_dev_link(net_device *dev, net_device *upper_dev);
int netdev_master_upper_dev_link(net_device *dev, net_device *upper_dev);
void netdev_upper_dev_unlink(net_device *dev, net_device *upper_dev);
bool netdev_has_upper_dev(net_device *dev, net_device *upper_dev);
bool netdev_has_any_upper_dev(net_device *dev);
net_device *netdev_master_upper_dev_get(net_device *dev);

struct netlink_callback;
/* Defaults a bridging driver may use: entries of its unicast then multicast lists, and its port link message. */
int ndo_dflt_fdb_dump(skbuff *skb, netlink_callback *cb, net_device *dev, int idx);
int ndo_dflt_bridge_getlink(skbuff *skb, u32 pid, u32 seq, net_device *dev, u16 mode);
net_device *netdev_master_upper_dev_get_rcu(net_device *dev);

/* Address lists. */
int __hw_addr_add_ex(netdev_hw_addr_list *list, const unsigned char *addr, int addr_len, unsigned char addr_type,
		     bool global);
int __hw_addr_del_ex(netdev_hw_addr_list *list, const unsigned char *addr, int addr_len, unsigned char addr_type,
		     bool global);
int __hw_addr_add_multiple(netdev_hw_addr_list *to_list, netdev_hw_addr_list *from_list, int addr_len,
			   unsigned char addr_type);
void __hw_addr_del_multiple(netdev_hw_addr_list *to_list, netdev_hw_addr_list *from_list, int addr_len,
			    unsigned char addr_type);
int __hw_addr_sync(netdev_hw_addr_list *to_list, netdev_hw_addr_list *from_list, int addr_len);
void __hw_addr_unsync(netdev_hw_addr_list *to_list, netdev_hw_addr_list *from_list, int addr_len);
void __hw_addr_flush(netdev_hw_addr_list *list);
void __hw_addr_init(netdev_hw_addr_list *list);

int dev_addr_init(net_device *dev);
void dev_addr_flush(net_device *dev);
int dev_addr_add(net_device *dev, const unsigned char *addr, unsigned char addr_type);
int dev_addr_del(net_device *dev, const unsigned char *addr, unsigned char addr_type);
int dev_addr_add_multiple(net_device *to_dev, net_device *from_dev, unsigned char addr_type);
int dev_addr_del_multiple(net_device *to_dev, net_device *from_dev, unsigned char addr_type);

int dev_uc_add(net_device *dev, const unsigned char *addr);
int dev_uc_add_excl(net_device *dev, const unsigned char *addr);
int dev_uc_del(net_device *dev, const unsigned char *addr);
int dev_uc_sync(net_device *to, net_device *from);
void dev_uc_unsync(net_device *to, net_device *from);
void dev_uc_flush(net_device *dev);
void dev_uc_init(net_device *dev);

int dev_mc_add(net_device *dev, const unsigned char *addr);
int dev_mc_add_global(net_device *dev, const unsigned char *addr);
int dev_mc_add_excl(net_device *dev, const unsigned char *addr);
int dev_mc_del(net_device *dev, const unsigned char *addr);
int dev_mc_del_global(net_device *dev, const unsigned char *addr);
int dev_mc_sync(net_device *to, net_device *from);
void dev_mc_unsync(net_device *to, net_device *from);
void dev_mc_flush(net_device *dev);
void dev_mc_init(net_device *dev);

/* Interface requests on a socket (arg: the user's argument); 0 or a negative error. */
int dev_ioctl(net *ns, unsigned int cmd, void *arg);

/* Boot-time settings of old-style hardware ("netdev=", "ether="). */
constexpr int NETDEV_BOOT_SETUP_MAX = 8;
int netdev_boot_setup_check(net_device *dev);
unsigned long netdev_boot_base(const char *prefix, int unit);

/* Link watch. */
void linkwatch_fire_event(net_device *dev);
void linkwatch_init_dev(net_device *dev);
void linkwatch_forget_dev(net_device *dev);
void linkwatch_run_queue();

/* sysfs class "net". */
int netdev_kobject_init();
int netdev_register_kobject(net_device *dev);
void netdev_unregister_kobject(net_device *dev);
int netdev_queue_update_kobjects(net_device *dev, int old_num, int new_num);
int net_rx_queue_update_kobjects(net_device *dev, int old_num, int new_num);
int netdev_class_create_file(class_attribute *class_attr);
void netdev_class_remove_file(class_attribute *class_attr);
