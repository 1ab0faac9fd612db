/*
 * Statistics dumps and rate estimators for queueing disciplines and
 * other traffic objects. A dump holds the object's lock (on one
 * processor: software interrupts off) from its start to its finish, or
 * to the copy that failed, which has released it already.
 *
 * Locks: [R] rtnl_lock held; [B] software interrupts disabled.
 */
#pragma once

#include <qarno/types.h>

struct gnet_stats_basic_packed;
struct gnet_stats_queue;
struct gnet_stats_rate_est;
struct nlattr;
struct skbuff;

/* Attribute types inside the statistics attribute. */
enum {
	TCA_STATS_UNSPEC,
	TCA_STATS_BASIC,
	TCA_STATS_RATE_EST,
	TCA_STATS_QUEUE,
	TCA_STATS_APP,
};

/* The basic attribute's payload. */
struct gnet_stats_basic {
	u64 bytes;
	u32 packets;
};
static_assert(sizeof(gnet_stats_basic) == 16);

/* The flat record older readers take. */
struct tc_stats {
	u64 bytes;
	u32 packets;
	u32 drops;
	u32 overlimits;
	u32 bps;
	u32 pps;
	u32 qlen;
	u32 backlog;
};
static_assert(sizeof(tc_stats) == 40 && __builtin_offsetof(tc_stats, backlog) == 32);

/* What the estimator's option attribute carries. */
struct gnet_estimator {
	s8 interval; /* -2..3: 2^interval seconds */
	u8 ewma_log; /* the newest interval weighs 2^-ewma_log */
};

struct gnet_dump {
	void *lock;          /* the object's lock, held from start to finish */
	skbuff *skb;         /* the message being built */
	nlattr *tail;        /* the open statistics attribute; null: none */
	int compat_tc_stats; /* type of the flat record; 0: none */
	int compat_xstats;   /* type of the application copy; 0: none */
	void *xstats;
	int xstats_len;
	::tc_stats tc_stats;
};

/* Starts a dump; 0, or -1 with the lock released when the message has no room. */
int gnet_stats_start_copy_compat(skbuff *skb, int type, int tc_stats_type, int xstats_type, void *lock, gnet_dump *d);
int gnet_stats_start_copy(skbuff *skb, int type, void *lock, gnet_dump *d);
/* Each copy: 0, or -1 with the lock released (the dump must not be finished then). */
int gnet_stats_copy_basic(gnet_dump *d, gnet_stats_basic_packed *b);
int gnet_stats_copy_rate_est(gnet_dump *d, const gnet_stats_basic_packed *b, gnet_stats_rate_est *r);
int gnet_stats_copy_queue(gnet_dump *d, gnet_stats_queue *q);
int gnet_stats_copy_app(gnet_dump *d, void *st, int len);
int gnet_stats_finish_copy(gnet_dump *d);

/* 0, -EINVAL for a bad option, -ENOBUFS without memory. */
int gen_new_estimator(gnet_stats_basic_packed *bstats, gnet_stats_rate_est *rate_est, void *stats_lock, nlattr *opt);
/* Stops every estimator kept for this pair; nothing when none runs. */
void gen_kill_estimator(gnet_stats_basic_packed *bstats, gnet_stats_rate_est *rate_est);
int gen_replace_estimator(gnet_stats_basic_packed *bstats, gnet_stats_rate_est *rate_est, void *stats_lock, nlattr *opt);
bool gen_estimator_active(const gnet_stats_basic_packed *bstats, const gnet_stats_rate_est *rate_est); /* [R] */
