/*
 * The switch that turns lock debugging off once it can no longer be
 * trusted (an oops, a taint that makes it unreliable, a problem it found).
 * Plain words; the switch-off is one atomic exchange, so exactly one
 * caller sees the transition.
 */
#pragma once

extern int debug_locks;        /* 1 at start, 0 once switched off */
extern int debug_locks_silent; /* set: switching off stays quiet */

/* Exchanges debug_locks with 0; returns the old value. Any context. */
int __debug_locks_off();
/*
 * 1 when this call switched lock debugging off and the kernel is not
 * silenced (the console log level is then raised to 15, so that every
 * later message reaches the consoles), else 0.
 */
int debug_locks_off();
