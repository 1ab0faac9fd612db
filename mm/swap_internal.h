/* What the swap-area code shares between turning areas on and off and the slot references. */
#pragma once

#include <qarno/swap.h>

/* Frees every continuation page of the area's swap map. */
void free_swap_count_continuations(swap_area *si);
