/* What the serial stand-ins keep, for the tests of their callers. */
#pragma once

/* The option text of the last setup_early_serial8250_console call, or "". */
extern char early_serial8250_options[64];
