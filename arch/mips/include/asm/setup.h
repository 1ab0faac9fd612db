/* Hooks between the shared start-up code and the board layers. */
#pragma once

#include <qarno/types.h>

/* Board hook called first at entry, with no stack to rely on. */
extern "C" void brcmstb_enable_xks01();

/* Interim boot console of the board: polled, usable from the first instruction on. */
void board_early_write(const char *s, unsigned n);
