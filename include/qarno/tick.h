#pragma once

void tick_init();
/* Interrupt entry on the idle task lets the tick catch up; nothing to do on this system. */
void tick_check_idle(int cpu);
/* 1 when the tick runs in one-shot mode. Interrupts off. */
int tick_oneshot_mode_active();
