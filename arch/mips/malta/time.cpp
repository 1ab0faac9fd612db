/*
 * The emulator's board time: its count/compare timer runs at 200 MHz
 * (half its nominal 400 MHz processor clock); there is no clock scaling
 * and no known delay value.
 */
#include <asm/board.h>
#include <asm/time.h>

void plat_time_init() { mips_hpt_frequency = 200000000; }

unsigned long brcm_fixup_ticks(unsigned long delta) { return delta; }

unsigned long calibrate_delay_is_known() { return 0; }
