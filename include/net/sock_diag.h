/*
 * Socket diagnostics (netlink protocol 4): the per-family handlers the
 * front door dispatches to, socket cookies, and the memory record every
 * handler may append.
 */
#pragma once

#include <qarno/netlink.h>
#include <qarno/types.h>

struct sock;
struct skbuff;

/* Message types: the older INET-only requests, and the one dispatched by family. */
constexpr u16 TCPDIAG_GETSOCK = 18, DCCPDIAG_GETSOCK = 19, SOCK_DIAG_BY_FAMILY = 20;
constexpr int SOCK_DIAG_FAMILY_MAX = 40;

/* What every family's request begins with. */
struct sock_diag_req {
	u8 sdiag_family;
	u8 sdiag_protocol;
};
static_assert(sizeof(sock_diag_req) == 2);

/* The memory record, by index. */
enum {
	SK_MEMINFO_RMEM_ALLOC,
	SK_MEMINFO_RCVBUF,
	SK_MEMINFO_WMEM_ALLOC,
	SK_MEMINFO_SNDBUF,
	SK_MEMINFO_FWD_ALLOC,
	SK_MEMINFO_WMEM_QUEUED,
	SK_MEMINFO_OPTMEM,
	SK_MEMINFO_BACKLOG,
	SK_MEMINFO_VARS,
};
constexpr int SK_MEMINFO_SIZE = SK_MEMINFO_VARS * 4;

/* No cookie given: both words all ones. */
constexpr u32 INET_DIAG_NOCOOKIE = 0xffffffffu;

struct sock_diag_handler {
	u8 family;
	int (*dump)(skbuff *skb, nlmsg_header *nlh);
};

/* 0; -EINVAL past the last family; -EBUSY when the family has one. */
int sock_diag_register(const sock_diag_handler *h);
void sock_diag_unregister(const sock_diag_handler *h);
void sock_diag_register_inet_compat(int (*fn)(skbuff *skb, nlmsg_header *nlh));
void sock_diag_unregister_inet_compat(int (*fn)(skbuff *skb, nlmsg_header *nlh));

/* 0 when cookie is none or names sk (a sock, TIME-WAIT sock or request); else -ESTALE. */
int sock_diag_check_cookie(const void *sk, const u32 cookie[2]);
void sock_diag_save_cookie(const void *sk, u32 cookie[2]);
/* 0, or -EMSGSIZE with nothing appended. */
int sock_diag_put_meminfo(sock *sk, skbuff *skb, int attrtype);
