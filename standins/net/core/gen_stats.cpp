/* Statistics dumps and rate estimators, until they exist: no estimator runs, and no dump is ever made. */
#include <net/gen_stats.h>

void gen_kill_estimator(gnet_stats_basic_packed *, gnet_stats_rate_est *) {}
int gnet_stats_copy_basic(gnet_dump *, gnet_stats_basic_packed *) { return -1; }
int gnet_stats_copy_queue(gnet_dump *, gnet_stats_queue *) { return -1; }
