/*
 * Socket filters: programs of the classic packet-filter machine, checked
 * once when attached, then run on every buffer the socket receives; the
 * result is how many bytes to keep (0 drops the buffer).
 *
 * Locks: a sock's filter is replaced under its owner lock and read by
 * reception without one; a replaced filter is freed a grace period later.
 */
#pragma once

#include <qarno/rcupdate.h>
#include <qarno/types.h>

struct skbuff;
struct sock;

/* One instruction, as user space gives it. */
struct filter_insn {
	u16 code;
	u8 jt; /* forward jumps, from the next instruction */
	u8 jf;
	u32 k;
};
static_assert(sizeof(filter_insn) == 8 && __builtin_offsetof(filter_insn, k) == 4);

/* A program, as user space gives it. */
struct filter_prog {
	u16 len; /* instructions */
	filter_insn *filter;
};
static_assert(sizeof(filter_prog) == 8 && __builtin_offsetof(filter_prog, filter) == 4);

struct socket_filter {
	int refcount; /* [a] */
	u32 len;      /* instructions */
	unsigned int (*run)(const skbuff *skb, const filter_insn *insns);
	rcu_callback rcu;
	filter_insn insns[];
};
static_assert(__builtin_offsetof(socket_filter, insns) == 20);

/* What a filter is charged to its sock's option memory. */
inline unsigned int sk_filter_size(unsigned int len) { return 20 + len * sizeof(filter_insn); }

constexpr int BPF_MAXINSNS = 4096;
constexpr int BPF_MEMWORDS = 16;

/* Negative load offsets: ancillary values, the network header, the link-layer header. */
constexpr int SKF_AD_OFF = -0x1000;
constexpr int SKF_NET_OFF = -0x100000;
constexpr int SKF_LL_OFF = -0x200000;
enum {
	SKF_AD_PROTOCOL = 0,
	SKF_AD_PKTTYPE = 4,
	SKF_AD_IFINDEX = 8,
	SKF_AD_NLATTR = 12,
	SKF_AD_NLATTR_NEST = 16,
	SKF_AD_MARK = 20,
	SKF_AD_QUEUE = 24,
	SKF_AD_HATYPE = 28,
	SKF_AD_RXHASH = 32,
	SKF_AD_CPU = 36,
	SKF_AD_ALU_XOR_X = 40,
	SKF_AD_VLAN_TAG = 44,
	SKF_AD_VLAN_TAG_PRESENT = 48,
	SKF_AD_MAX = 52,
};

/* Checks insns and rewrites them for the interpreter: 0, -EINVAL or -ENOMEM. */
int sk_chk_filter(filter_insn *insns, unsigned int len);
/* Runs a checked program: the bytes to keep, 0 to drop. */
unsigned int sk_run_filter(const skbuff *skb, const filter_insn *insns);
/* 0 to accept skb (possibly trimmed), -ENOMEM or -EPERM to drop it. */
int sk_filter(sock *sk, skbuff *skb);
/* Copies a user program, checks it and makes it sk's filter: 0, -EPERM, -EINVAL, -ENOMEM, -EFAULT. Owner lock held. */
int sk_attach_filter(filter_prog *fprog, sock *sk);
/* 0, -EPERM (locked) or -ENOENT (none). Owner lock held. */
int sk_detach_filter(sock *sk);
/* The filter back in user form: 0 without one, its length for len 0, -EINVAL when len is short. */
int sk_get_filter(sock *sk, filter_insn *ubuf, unsigned int len);
/* A filter's size added to or taken from its sock's option memory, with a reference. */
void sk_filter_charge(sock *sk, socket_filter *fp);
void sk_filter_uncharge(sock *sk, socket_filter *fp);
/* A checked filter of a kernel program for kernel users, charged to nobody. */
int sk_unattached_filter_create(socket_filter **pfp, filter_prog *fprog);
void sk_unattached_filter_destroy(socket_filter *fp);
/* The bytes a negative offset k names, or null when they are not all between head and tail. */
void *bpf_internal_load_pointer_neg_helper(const skbuff *skb, int k, unsigned int size);
