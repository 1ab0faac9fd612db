/* System-core operations: what the restart and halt paths ask of them. */
#pragma once

/* Runs every registered shutdown operation, last registered first; interrupts off. */
void syscore_shutdown();
