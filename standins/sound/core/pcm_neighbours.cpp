/*
 * What the PCM layer calls of the timer core until it is built: no PCM
 * timer can be made, and no timer hears of a start, a stop or a tick.
 */
#include <qarno/errno.h>
#include <qarno/sound/core.h>
#include <qarno/sound/timer.h>

void snd_timer_notify(snd_timer *, int, timespec *) {}
int snd_timer_new(snd_card *, const char *, snd_timer_id *, snd_timer **) { return -ENODEV; }
void snd_timer_interrupt(snd_timer *, unsigned long) {}
