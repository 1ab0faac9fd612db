#include <asm/board.h>

/* Nothing to switch on this chip. */
extern "C" void brcmstb_enable_xks01() {}
