/* What the three parts of the tick share. */
#pragma once

#include <qarno/ktime.h>

struct clock_event_device;

/* The monotonic time up to which the emulated tick has advanced jiffies; 0 until it starts. [J] */
extern ktime_t last_jiffies_update;

/* Whether the interrupted context was user mode; 0 outside a hardware interrupt. */
int tick_user_tick();
