/* The device model: what the restart and halt paths ask of it. */
#pragma once

/* Shuts every device down, children first; process context. */
void device_shutdown();
