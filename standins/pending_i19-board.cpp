/* Pending bodies of the board's files, until the code that owns them lands. */
#include <asm/brcmstb.h>

/* The emulation counters of the unaligned-access code: nothing emulates yet, so they stay 0. */
int brcm_unaligned_fp_count, brcm_rdhwr_count;
