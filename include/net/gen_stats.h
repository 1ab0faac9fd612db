/*
 * Statistics dumps and rate estimators of the network core, as the
 * queueing disciplines reach them. Neither is built yet
 * (standins/net/core/gen_stats.cpp): no estimator runs and a dump takes
 * nothing.
 */
#pragma once

struct gnet_dump;
struct gnet_stats_basic_packed;
struct gnet_stats_queue;
struct gnet_stats_rate_est;

/* Stops the estimator kept for this pair; nothing when none runs. */
void gen_kill_estimator(gnet_stats_basic_packed *bstats, gnet_stats_rate_est *rate_est);
/* Append the counters to the dump; 0 or -1 when they do not fit. */
int gnet_stats_copy_basic(gnet_dump *d, gnet_stats_basic_packed *b);
int gnet_stats_copy_queue(gnet_dump *d, gnet_stats_queue *q);
