/*
 * INET socket diagnostics: the wire records of requests and replies, the
 * filter program's operations, and the per-protocol handlers (TCP's is
 * the only one).
 */
#pragma once

#include <net/sock_diag.h>
#include <qarno/types.h>

struct inet_hashinfo;
struct nlattr;
struct netlink_callback;
struct sock;
struct skbuff;

struct inet_diag_sockid {
	__be16 idiag_sport;
	__be16 idiag_dport;
	__be32 idiag_src[4];
	__be32 idiag_dst[4];
	u32 idiag_if;
	u32 idiag_cookie[2];
};
static_assert(sizeof(inet_diag_sockid) == 48);

/* The family-dispatched request. */
struct inet_diag_req_v2 {
	u8 sdiag_family;
	u8 sdiag_protocol;
	u8 idiag_ext;
	u8 pad;
	u32 idiag_states;
	inet_diag_sockid id;
};
static_assert(sizeof(inet_diag_req_v2) == 56);

/* The older request of types 18 and 19. */
struct inet_diag_req {
	u8 idiag_family;
	u8 idiag_src_len;
	u8 idiag_dst_len;
	u8 idiag_ext;
	inet_diag_sockid id;
	u32 idiag_states;
	u32 idiag_dbs;
};
static_assert(sizeof(inet_diag_req) == 60);

struct inet_diag_msg {
	u8 idiag_family;
	u8 idiag_state;
	u8 idiag_timer;
	u8 idiag_retrans;
	inet_diag_sockid id;
	u32 idiag_expires;
	u32 idiag_rqueue;
	u32 idiag_wqueue;
	u32 idiag_uid;
	u32 idiag_inode;
};
static_assert(sizeof(inet_diag_msg) == 72);

/* Request attribute. */
constexpr int INET_DIAG_REQ_BYTECODE = 1;

/* Reply attributes; extension bit e - 1 asks for attribute e. */
enum {
	INET_DIAG_NONE,
	INET_DIAG_MEMINFO,
	INET_DIAG_INFO,
	INET_DIAG_VEGASINFO,
	INET_DIAG_CONG,
	INET_DIAG_TOS,
	INET_DIAG_TCLASS,
	INET_DIAG_SKMEMINFO,
	INET_DIAG_SHUTDOWN,
};

struct inet_diag_meminfo {
	u32 idiag_rmem;
	u32 idiag_wmem;
	u32 idiag_fmem;
	u32 idiag_tmem;
};
static_assert(sizeof(inet_diag_meminfo) == 16);

/* One operation of a filter program. */
struct inet_diag_bc_op {
	u8 code;
	u8 yes;
	u16 no;
};
static_assert(sizeof(inet_diag_bc_op) == 4);

enum {
	INET_DIAG_BC_NOP,
	INET_DIAG_BC_JMP,
	INET_DIAG_BC_S_GE,
	INET_DIAG_BC_S_LE,
	INET_DIAG_BC_D_GE,
	INET_DIAG_BC_D_LE,
	INET_DIAG_BC_AUTO,
	INET_DIAG_BC_S_COND,
	INET_DIAG_BC_D_COND,
};

/* A host condition, followed by its address (0, 4 or 16 bytes). */
struct inet_diag_hostcond {
	u8 family;
	u8 prefix_len;
	int port;
	__be32 addr[];
};
static_assert(sizeof(inet_diag_hostcond) == 8);

struct inet_diag_handler {
	void (*dump)(skbuff *skb, netlink_callback *cb, const inet_diag_req_v2 *r, const nlattr *bc);
	int (*dump_one)(skbuff *in_skb, const nlmsg_header *nlh, const inet_diag_req_v2 *req);
	void (*idiag_get_info)(sock *sk, inet_diag_msg *r, void *info);
	u16 idiag_type;
};

/* 0; -EINVAL past protocol 255; -EEXIST when the protocol has one. */
int inet_diag_register(const inet_diag_handler *h);
void inet_diag_unregister(const inet_diag_handler *h);

int inet_sk_diag_fill(sock *sk, const void *icsk, skbuff *skb, const inet_diag_req_v2 *req, u32 portid, u32 seq,
		      u16 nlmsg_flags, const nlmsg_header *unlh);
void inet_diag_dump_icsk(inet_hashinfo *hashinfo, skbuff *skb, netlink_callback *cb, const inet_diag_req_v2 *r,
			 const nlattr *bc);
int inet_diag_dump_one_icsk(inet_hashinfo *hashinfo, skbuff *in_skb, const nlmsg_header *nlh,
			    const inet_diag_req_v2 *req);
/* 1 when sk passes the program (always without one). */
int inet_diag_bc_sk(const nlattr *bc, sock *sk);
/* The bytes a reply to req may take: the message and every attribute it asks for. */
size_t inet_diag_msg_size(const inet_diag_req_v2 *req, int family);
