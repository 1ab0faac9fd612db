/*
 * The tick's one-shot mode, until it exists: the tick never runs in
 * one-shot mode, so high-resolution mode is never entered, and programming
 * the next event succeeds without touching a device.
 */
#include <qarno/tick.h>

int tick_oneshot_mode_active() { return 0; }
int tick_program_event(ktime_t, int) { return 0; }
