/*
 * RPCSEC_GSS (flavour 6): the wire constants both sides share, the
 * client's contexts and credentials (net/sunrpc/auth_gss.cpp, with the
 * daemon's pipes in auth_gss_upcall.cpp and the protected calls and
 * replies in auth_gss_wrap.cpp), and the start and stop of the server
 * side (net/sunrpc/svcauth_gss.cpp).
 *
 * Locks: [a] atomic; [P] the lock of the pipe the upcall went through;
 * [R] read under RCU, freed through an RCU callback. On this uniprocessor
 * without preemption a lock is the code between two sleeps; the sequence
 * number is taken and advanced without one.
 */
#pragma once

#include <net/sunrpc/auth.h>
#include <net/sunrpc/gss_api.h>
#include <net/sunrpc/msg_prot.h>
#include <qarno/rcupdate.h>
#include <qarno/types.h>

struct net;

constexpr u32 RPC_GSS_VERSION = 1;
/* Longest verifier accepted in a reply, bytes. */
constexpr u32 GSS_VERF_MAXLEN = RPC_MAX_AUTH_SIZE;

enum rpc_gss_proc : u32 {
	RPC_GSS_PROC_DATA = 0,
	RPC_GSS_PROC_INIT = 1,
	RPC_GSS_PROC_CONTINUE_INIT = 2,
	RPC_GSS_PROC_DESTROY = 3,
};

/* The credential body of a call, as decoded (the server side). */
struct rpc_gss_wire_cred {
	u32 gc_v;           /* version */
	u32 gc_proc;        /* rpc_gss_proc */
	u32 gc_seq;
	u32 gc_svc;         /* rpc_gss_svc */
	xdr_netobj gc_ctx;  /* wire handle, pointing into the call */
};

/* A context the daemon established, shared by the credentials of one user. */
struct gss_cl_ctx {
	int count;                  /* [a] */
	u32 gc_proc;                /* DATA; DESTROY once being torn down */
	u32 gc_seq;                 /* next sequence number; starts at 1 */
	gss_ctx *gc_gss_ctx;        /* the mechanism's */
	xdr_netobj gc_wire_ctx;     /* handle, owned */
	u32 gc_win;                 /* stored only */
	unsigned long gc_expiry;    /* jiffies */
	rcu_callback gc_rcu;
};

struct gss_upcall_msg;

struct gss_cred {
	rpc_cred gc_base;
	u32 gc_service;                 /* rpc_gss_svc */
	gss_cl_ctx *gc_ctx;             /* [R] or null */
	gss_upcall_msg *gc_upcall;      /* [P] pending upcall, or null */
	const char *gc_principal;       /* machine credentials only, or null */
	unsigned long gc_upcall_timestamp; /* jiffies of the last upcall result */
};

/* Seconds a credential the daemon called expired waits before the next upcall. */
extern unsigned int gss_expired_cred_retry_delay;

int init_rpcsec_gss();
void exit_rpcsec_gss();

/* The server side's start and stop (svcauth_gss.cpp). */
int gss_svc_init();
void gss_svc_shutdown();
int gss_svc_init_net(net *net);
void gss_svc_shutdown_net(net *net);
