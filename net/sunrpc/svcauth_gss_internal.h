/*
 * What the RPCSEC_GSS server's flavour (svcauth_gss.cpp) and its two
 * caches (svcauth_gss_cache.cpp) share: the daemon's answers to context
 * creation ("auth.rpcsec.init") and the established contexts
 * ("auth.rpcsec.context").
 *
 * Locks: [H] the cache's hash lock; [W] the context's window lock. On
 * this uniprocessor without preemption both are the code between two
 * sleeps and take no storage.
 */
#pragma once

#include <net/sunrpc/cache.h>
#include <net/sunrpc/gss_api.h>
#include <net/sunrpc/svcauth.h>
#include <net/sunrpc/xdr.h>

constexpr u32 GSS_SEQ_WIN = 128;
constexpr u32 GSS_MAXSEQ = 0x80000000;

/* Key: the client's handle and token. The answer: what the daemon's context creation gave back. */
struct rsi_entry {
	cache_entry_head h;
	xdr_netobj in_handle, in_token;   /* owned */
	xdr_netobj out_handle, out_token; /* owned */
	u32 major_status, minor_status;
};

/* Sequence numbers seen, highest and the 128 below it (bit n for sequence n mod 128). */
struct gss_seq_window {
	u32 sd_max;                                  /* [W] */
	unsigned long sd_win[GSS_SEQ_WIN / (8 * sizeof(unsigned long))]; /* [W] */
};

/* Key: the context handle. The answer: the caller's credential and the mechanism's context. */
struct rsc_entry {
	cache_entry_head h;
	xdr_netobj handle;       /* owned */
	svc_credential cred;     /* group list counted, principal owned */
	gss_seq_window seqdata;
	gss_ctx *mechctx;        /* owned; null for a negative entry */
};

/* The context of handle when it is a valid positive answer (with a reference), else null. No upcall. */
rsc_entry *gss_svc_searchbyctx(cache_detail *cd, xdr_netobj *handle);

/*
 * The daemon's answer to (handle, token): a lookup that may queue the
 * upcall, the entry referenced, or null without memory. The key's bytes
 * are copied.
 */
rsi_entry *rsi_lookup_key(cache_detail *cd, const xdr_netobj *handle, const xdr_netobj *token);

/* Bytes of handle and token that one "auth.rpcsec.init" upcall text can carry. */
constexpr u32 RSI_KEY_MAX = (CACHE_UPCALL_TEXT_SIZE - 6) / 2;
