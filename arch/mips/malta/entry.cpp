/*
 * The emulator's board: its boot monitor hands over with kernel segment 0
 * uncached, so the entry hook makes it cacheable before anything else runs.
 */
#include <asm/mipsregs.h>
#include <asm/board.h>

extern "C" void brcmstb_enable_xks01()
{
	u32 config = read_c0_config();
	write_c0_config((config & ~CONF_CM_CMASK) | CONF_CM_CACHABLE_NONCOHERENT);
}
