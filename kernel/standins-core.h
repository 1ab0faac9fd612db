/* What the core stand-ins keep, for the tests of their callers. */
#pragma once

/* The clock timekeeping was last told to change to, and how often; set standin_tick_oneshot for one-shot mode. */
struct clocksource;
extern clocksource *standin_timekeeping_clock;
extern int nr_timekeeping_notifies;
extern int standin_tick_oneshot;

/* kmsg_dump: how often it was called, and the last reason. */
#include <qarno/kmsg_dump.h>
extern int kmsg_dump_calls;
extern kmsg_dump_reason kmsg_dump_last;

/* The wall clock of the timekeeping stand-ins. */
struct timespec;
extern timespec standin_wall_time;

/* get_random_int answers standin_random_int_value while standin_random_int_fixed is set. */
extern bool standin_random_int_fixed;
extern unsigned int standin_random_int_value;
