/*
 * Packet sockets inside the kernel: the socket record with its two rings,
 * the version-3 block-ring core, fan-out groups and memberships, and the
 * calls the family's files make into each other.
 *
 * Locks: [Q] the receive queue's lock (interrupts masked), under which the
 * receive paths count and place; [P] pg_vec_lock; [B] the bind lock, which
 * has no storage on this one processor (the core's handler lists are
 * changed with bottom halves held off); [F] fanout_mutex; [R] rtnl_lock;
 * [O] the socket's owner lock (lock_sock); [a] atomic.
 */
#pragma once

#include <net/sock.h>
#include <qarno/if_packet.h>
#include <qarno/list.h>
#include <qarno/mutex.h>
#include <qarno/net.h>
#include <qarno/netdevice.h>
#include <qarno/timer.h>
#include <qarno/types.h>

struct file;
struct kiocb;
struct msghdr;
struct net;
struct poll_table;
struct socket;
struct vm_area_struct;
struct packet_fanout;

/*
 * The version-3 block-ring core, inside the receive ring: the block being
 * filled, where its next packet goes, and the retire timer that hands a
 * block over when it has been open too long.
 */
struct block_ring_core {
	char **block_vector;     /* the ring's frame vector */
	u32 feature_word;        /* TP_FT_REQ_FILL_RXHASH */
	u32 header_length;       /* the ring header length, 68 */
	u8 frozen;               /* [Q] the next block was still the program's */
	u8 deleting;             /* [Q] the ring is going: the timer is not re-armed */
	u16 current_block;       /* [Q] index of the block being filled */
	u16 private_size;        /* the per-block private area */
	u16 last_seen_block;     /* current_block when the timer was last armed */
	char *block_start;       /* the current block and the end of its memory */
	char *block_end;
	int block_size;
	u32 block_count;
	u64 next_sequence;       /* for the next block opened; starts at 1 */
	char *previous_packet;   /* header of the last packet placed, or the first free place */
	char *next_free;         /* where the next packet's header goes: the end of the block's data */
	u32 packets;             /* [Q] placed in the current block */
	skbuff *buffer;          /* the buffer being placed */
	int fill_in_progress;    /* [a] packets placed whose copy has not finished */
	u16 retire_timeout;      /* milliseconds */
	u16 version;             /* the ring version value, TPACKET_V3 */
	u32 timeout_ticks;
	timer_list retire_timer; /* data: the socket */
};

/* A receive or transmit ring. Frame k lies in block k / frames_per_block. */
struct packet_ring {
	char **frame_vector;     /* one pointer per block; null: no ring */
	u32 head;                /* next frame to fill (receive) or send (transmit) */
	u32 frames_per_block;
	u32 frame_size;
	u32 last_frame;          /* frame count - 1: the head wraps after it */
	u32 block_order;         /* each block is PAGE_SIZE << order bytes */
	u32 pages_per_block;
	u32 block_count;
	block_ring_core core;    /* receive ring under version 3 only */
	int pending;             /* [a] transmit frames handed to the device, not yet released */
};

/* One distinct membership request and the joins not yet undone. */
struct packet_membership {
	packet_membership *next;
	int ifindex;
	int count;
	u16 type;                /* PACKET_MR_* */
	u16 alen;
	u8 addr[32];
};

struct packet_sock {
	sock sk;                     /* first: a sock pointer is a packet_sock pointer */
	packet_fanout *fanout;       /* [F] null: no group */
	tpacket_stats stats;         /* [Q] packets and drops */
	tpacket_stats_v3 stats_v3;   /* [Q] only the freeze count is used */
	packet_ring rx_ring;
	packet_ring tx_ring;
	int copy_thresh;             /* non-zero: too large for its slot also goes whole to the queue */
	mutex pg_vec_lock;           /* ring replacement, mapping and ring sends */
	unsigned running : 1;        /* [B] hooked, or in the group's member array */
	unsigned auxdata : 1;
	unsigned origdev : 1;        /* addresses name the device the frame arrived on */
	unsigned has_vnet_hdr : 1;
	int ifindex;                 /* 0: all interfaces; -1: the bound device went away */
	u16 bound_proto;             /* network order; 0: the socket receives nothing */
	packet_membership *memberships; /* [R] */
	int mapped;                  /* [a] live mappings of the rings */
	int ring_version;            /* TPACKET_V1 .. TPACKET_V3 */
	u32 ring_hdrlen;             /* 52, or 68 under version 3; set at ring creation */
	u32 ring_reserve;            /* bytes kept free before each received frame's data */
	unsigned loss : 1;           /* the transmit ring skips malformed frames */
	unsigned tx_has_off : 1;     /* transmit frames say where their data starts */
	u32 tstamp_source;           /* SOF_TIMESTAMPING_SYS_HARDWARE, _RAW_HARDWARE */
	packet_type prot_hook;       /* private pointer: this socket */
};

inline packet_sock *pkt_sk(sock *sk) { return reinterpret_cast<packet_sock *>(sk); }
inline const packet_sock *pkt_sk(const sock *sk) { return reinterpret_cast<const packet_sock *>(sk); }

/* A fan-out group, shared by its members. */
struct packet_fanout {
	u32 member_count;            /* running members, packed at the front of members */
	u16 id;
	u8 mode;                     /* PACKET_FANOUT_HASH, _LB or _CPU */
	u8 defrag;                   /* IPv4 fragments are reassembled before hashing */
	u8 dev_gone;                 /* [F][R] the hook's device was unregistered: the hook is off the lists, no join */
	int turn;                    /* [a] the next member in mode PACKET_FANOUT_LB */
	list_head list;              /* [F] on fanout_list */
	sock *members[PACKET_FANOUT_MAX];
	int refcount;                /* [a] sockets that joined and are not released */
	packet_type prot_hook;       /* private pointer: the group; holds a reference on its device */
};

/* The receive control block every queued packet carries. */
struct packet_skb_cb {
	u32 full_len; /* before the cut to the captured length */
	union {
		sockaddr_pkt pkt;
		struct {
			/* sockaddr_ll with room for a 32-byte hardware address */
			u16 sll_family;
			u16 sll_protocol;
			int sll_ifindex;
			u16 sll_hatype;
			u8 sll_pkttype;
			u8 sll_halen;
			u8 sll_addr[32];
		} ll;
	} sa;
};
static_assert(sizeof(packet_skb_cb) <= sizeof(skbuff::cb));
static_assert(__builtin_offsetof(packet_skb_cb, sa.ll.sll_addr) - __builtin_offsetof(packet_skb_cb, sa) ==
	      __builtin_offsetof(sockaddr_ll, sll_addr));
inline packet_skb_cb *PACKET_SKB_CB(skbuff *skb) { return reinterpret_cast<packet_skb_cb *>(skb->cb); }

/* The family's state in one network namespace. */
struct packet_net {
	mutex sklist_lock;    /* "&net->packet.sklist_lock" */
	hlist_head sklist;    /* all packet sockets, newest first, each holding a reference */
};
extern int packet_net_id;
packet_net *packet_net_of(net *net);

/* Sockets: af_packet.cpp. */
extern proto packet_proto;
extern const socket_ops packet_ops;
extern const socket_ops packet_ops_spkt;
extern net_family_ops packet_family_ops;
int packet_create(net *net, socket *sock, int protocol, int kern);
int packet_release(socket *sock);
int packet_bind(socket *sock, sockaddr *uaddr, int addr_len);
int packet_bind_spkt(socket *sock, sockaddr *uaddr, int addr_len);
int packet_getname(socket *sock, sockaddr *uaddr, int *uaddr_len, int peer);
int packet_getname_spkt(socket *sock, sockaddr *uaddr, int *uaddr_len, int peer);
int packet_ioctl(socket *sock, unsigned cmd, unsigned long arg);
void packet_sock_destruct(sock *sk);
/* [B] held by the caller. */
void register_prot_hook(sock *sk);
void __unregister_prot_hook(sock *sk, bool sync);
int packet_dev_mc(net_device *dev, packet_membership *m, int what);

/* Options: packet_sockopt.cpp. */
int packet_setsockopt(socket *sock, int level, int optname, char *optval, unsigned optlen);
int packet_getsockopt(socket *sock, int level, int optname, char *optval, int *optlen);

/* Receive and send without rings: packet_rcv.cpp, packet_send.cpp. */
int packet_rcv(skbuff *skb, net_device *dev, packet_type *pt, net_device *orig_dev);
int packet_rcv_spkt(skbuff *skb, net_device *dev, packet_type *pt, net_device *orig_dev);
int packet_recvmsg(kiocb *iocb, socket *sock, msghdr *msg, size_t len, int flags);
int packet_sendmsg(kiocb *iocb, socket *sock, msghdr *msg, size_t len);
int packet_sendmsg_spkt(kiocb *iocb, socket *sock, msghdr *msg, size_t len);
/*
 * Shared by the receive hooks (tpacket_rcv too): points the data of a
 * frame handed over by dev at what sk's type delivers (the link-level
 * header for raw sockets, the network header of an outgoing frame for
 * datagram ones); runs sk's filter, giving the bytes to keep of res (0:
 * drop); counts a drop [Q taken inside]; the hardware address of the
 * sender by the device's parse operation (its length, 0 without one).
 */
void packet_rcv_set_data(skbuff *skb, net_device *dev, const sock *sk);
unsigned packet_run_filter(const skbuff *skb, const sock *sk, unsigned res);
void packet_count_drop(sock *sk);
int packet_parse_header(const skbuff *skb, const net_device *dev, u8 *haddr);
/* The receive control block of a packet about to be queued: its sender's address and its full length. */
void packet_fill_rcv_cb(skbuff *skb, const net_device *dev, const net_device *orig_dev, const packet_sock *po);
/*
 * Where a send goes: the address's device (its reference in *held) or
 * the bound one, its protocol and link-level destination (null without
 * an address); null with *err -EINVAL (short address, or a datagram
 * socket's hardware address shorter than the device's) or -ENXIO.
 */
net_device *packet_send_dev(packet_sock *po, msghdr *msg, u16 *proto, u8 **addr, net_device **held, int *err);

/* Memberships: packet_membership.cpp; under rtnl_lock, taken inside. */
int packet_mc_add(sock *sk, const packet_mreq_max *mreq);
int packet_mc_drop(sock *sk, const packet_mreq_max *mreq);
/* Undoes and frees every membership, whatever its count (release). */
void packet_flush_memberships(sock *sk);

/* /proc/net/packet: packet_proc.cpp. */
int packet_proc_init(net *net);
void packet_proc_exit(net *net);

/* Rings: packet_ring.cpp, packet_tpacket_v3.cpp, packet_mmap.cpp. */
/* [O] held by the caller. */
int packet_set_ring(sock *sk, tpacket_req_u *req_u, int closing, int tx_ring);
int tpacket_rcv(skbuff *skb, net_device *dev, packet_type *pt, net_device *orig_dev);
/* packet_sendmsg with a transmit ring; the message's length is not used. */
int tpacket_send(packet_sock *po, msghdr *msg);
void tpacket_destruct_skb(skbuff *skb);
int packet_mmap(file *f, socket *sock, vm_area_struct *vma);
unsigned packet_poll(file *f, socket *sock, poll_table *wait);
int __packet_get_status(packet_sock *po, void *frame);
void __packet_set_status(packet_sock *po, void *frame, int status);
void free_pg_vec(char **vector, unsigned order, unsigned count);

/* Fan-out groups: packet_fanout.cpp. */
extern mutex fanout_mutex;
/* Joins group id with mode and flags type_flags (the option value's high half). */
int fanout_join(sock *sk, u16 id, u16 type_flags);
/* The release step: leaves the group, freeing it with its last member; nothing without a group. */
void fanout_leave(sock *sk);
/* The groups hooked on dev let it go: it is being unregistered. [R] */
void fanout_release_dev(net_device *dev);
/* Member array maintenance for register_prot_hook and __unregister_prot_hook [B]. */
void fanout_link_member(packet_sock *po);
void fanout_unlink_member(packet_sock *po);
int packet_rcv_fanout(skbuff *skb, net_device *dev, packet_type *pt, net_device *orig_dev);
bool match_fanout_group(packet_type *ptype, sock *sk);

/* Start-up. */
int packet_init();
void packet_exit();
