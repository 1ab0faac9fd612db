/*
 * The simulated boot firmware: its call-in entry (which the hosted kernel
 * calls as a plain function through the saved entry word), its environment
 * store and its console. At power-on the firmware is present with the
 * board's usual environment; tests change that through the hooks below and
 * call prom_init again.
 */
#pragma once

#include <qarno/types.h>

namespace sim {

/* The handle the firmware passes in argument register 0. */
constexpr u32 CFE_FW_HANDLE = 0x0000cfe0;

/* The firmware's status codes (negative: failure). */
enum : int {
	CFE_OK = 0,
	CFE_ERR_INV_COMMAND = -2,
	CFE_ERR_DEVNOTFOUND = -6,
	CFE_ERR_INV_PARAM = -8,
	CFE_ERR_ENVNOTFOUND = -9,
	CFE_ERR_NOMEM = -5,
	CFE_ERR_NOMORE = -18,
};

/* The console device's handle and the flags the device-information service reports for it. */
constexpr int CFE_CONSOLE_HANDLE = 1;
constexpr u64 CFE_DEV_SERIAL = 2;

/* The entry, as kernel_entry receives it in argument register 2. */
extern "C" int sim_cfe_entry(long handle, long iocb);

/* Power-on state: the default environment, an empty console, no exit. */
void cfe_reset();

/*
 * The words kernel_entry saved (cfe_handle, cfe_entry, cfe_seal): the
 * firmware's when present, a board without it (no seal) when absent.
 */
void cfe_set_present(bool present);

/* Sets a variable, or removes it when value is NULL; false when the store is full. */
bool cfe_env_set(const char *name, const char *value);
/* A variable's value, "" when it is not set. */
const char *cfe_env_value(const char *name);
void cfe_env_clear();

/* What the kernel wrote to the firmware console since the last reset, NUL-terminated. */
const char *cfe_console_text();

/* The last call of the exit service. */
struct cfe_exit_record {
	bool called;
	u64 flags;
	u64 status;
};
const cfe_exit_record &cfe_last_exit();

/* The 120 bytes of the last control block as the firmware received it. */
const u8 *cfe_last_block();
/* A 64-bit field of a block at a byte offset, little-endian. */
u64 cfe_field(const u8 *block, unsigned offset);
/* The number of calls since the last reset. */
unsigned cfe_calls();

} // namespace sim
