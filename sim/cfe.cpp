/*
 * The boot firmware of the simulated board. The kernel calls its entry
 * with the firmware handle and the address of a 120-byte control block of
 * little-endian 64-bit fields; the firmware decodes the block by its byte
 * offsets (not through the kernel's record), serves the call and writes
 * status and results back. Addresses must arrive sign-extended, as a
 * 32-bit kernel's do on the 64-bit firmware interface; anything else is
 * an invalid parameter.
 */
#include "cfe.h"
#include "sim.h"
#include "stop.h"
#include <qarno/start_kernel.h>
#include <qarno/string.h>

namespace sim {

namespace {

/* Block offsets. */
enum : unsigned {
	IOCB_FCODE = 0x00,
	IOCB_STATUS = 0x08,
	IOCB_HANDLE = 0x10,
	IOCB_FLAGS = 0x18,
	IOCB_PSIZE = 0x20,
	IOCB_P0 = 0x28, /* parameter words: P0 + 8 * n */
	IOCB_SIZE = 120,
};
// Parameter n is the 64-bit word at 0x28 + 8 * n, so P(4) is 0x48.
constexpr unsigned P(unsigned n) { return IOCB_P0 + 8 * n; }

enum : u64 {
	FW_GETINFO = 0, FW_RESTART = 1, FW_CPUCTL = 3, FW_GETTIME = 4, FW_MEMENUM = 5,
	FW_FLUSHCACHE = 6, DEV_GETHANDLE = 9, DEV_OPEN = 11, DEV_INPSTAT = 12, DEV_READ = 13,
	DEV_WRITE = 14, DEV_IOCTL = 15, DEV_CLOSE = 16, DEV_GETINFO = 17, ENV_ENUM = 20,
	ENV_GET = 22, ENV_SET = 23,
};

constexpr u32 SEAL = 0x43464531; /* "CFE1" */
constexpr u64 RAM_BYTES = 256ull << 20;
constexpr u64 MI_AVAILABLE = 1;

// Both limits include the closing NUL: names reach 39 characters, values 4999.
constexpr size_t NAME_MAX = 40;
constexpr size_t VALUE_MAX = 5000; /* room for a line longer than the kernel keeps */
constexpr int NVARS = 24;

struct env_var {
	// Alone decides whether the slot counts; a deleted variable leaves its old text behind.
	bool used;
	char name[NAME_MAX];
	char value[VALUE_MAX];
};

constinit env_var env[NVARS];
constinit char console_text[8192];
constinit size_t console_len;
constinit cfe_exit_record last_exit;
constinit u8 last_block[IOCB_SIZE];
constinit unsigned ncalls;

/* The board's usual environment. */
const char *const default_env[][2] = {
	{ "CFE_VERSION", "2.0.55" },
	{ "CFE_BOARDNAME", "BCM97325SV" },
	{ "ETH0_HWADDR", "00:10:18:2A:4C:90" },
	{ "DRAM0_SIZE", "256" },
	{ "BOOT_CONSOLE", "uart0" },
	{ "BOOT_FLAGS", "root=/dev/mtdblock0 rootfstype=jffs2 console=ttyS0,115200" },
	{ "QARNO_FFS_STARTAD", "0" },
	{ "QARNO_FFS_SIZE", "1a00000" },
	{ "QARNO_PART_STARTAD", "1a00000" },
	{ "QARNO_PART_SIZE", "400000" },
	{ "FLASH_SIZE", "32" },
	{ "FLASH_TYPE", "NOR" },
};

// Copies in host byte order, which matches the block's layout on a little-endian host, and puts no
// alignment demand on the address.
u64 get(const u8 *b, unsigned off)
{
	u64 v;
	memcpy(&v, b + off, sizeof(v));
	return v;
}

void put(u8 *b, unsigned off, u64 v) { memcpy(b + off, &v, sizeof(v)); }

/* A 64-bit address field: the sign extension of a 32-bit address. */
bool addr_of(u64 v, u8 **p)
{
	// 0xffffffff80001000 passes and 0x0000000080001000 does not, as bit 31 must be repeated
	// through the upper half. The pointer is then built from the low 32 bits, so buffers have to
	// lie below 4 GB in the host.
	if ((u64)(s64)(s32)(u32)v != v)
		return false;
	*p = (u8 *)(uintptr_t)(u32)v;
	return true;
}

// Takes a length because names from the kernel need not end in NUL. The lengths must agree, so a
// prefix does not match.
env_var *find_var(const char *name, size_t len)
{
	for (env_var &v : env)
		if (v.used && strlen(v.name) == len && memcmp(v.name, name, len) == 0)
			return &v;
	return nullptr;
}

/* Copies a NUL-terminated value into the caller's buffer within its length. */
void copy_out(u8 *dest, u64 room, const char *s)
{
	if (room == 0)
		return;
	size_t n = strlen(s);
	// A value that is too long is cut without an error: "uart0" with room for 4 arrives as "uar"
	// and a NUL.
	if (n > room - 1)
		n = room - 1;
	memcpy(dest, s, n);
	dest[n] = 0;
}

void console_out(const u8 *s, size_t n)
{
	// The capture keeps the first 8191 bytes since the reset and drops the rest, while the real
	// console gets all of them.
	size_t room = sizeof(console_text) - 1 - console_len;
	size_t k = n < room ? n : room;
	memcpy(console_text + console_len, s, k);
	console_len += k;
	console_text[console_len] = 0;
	console_write((const char *)s, n);
}

__attribute__((noreturn)) void firmware_exit(u64 flags, u64 status)
{
	// Recorded before anything else because control never returns to the caller; cfe_last_exit
	// shows it afterwards. An armed catch goes before a running suite, and with neither the exit
	// is fatal.
	last_exit = { true, flags, status };
	if (stop_catch_armed())
		stop_catch_return(STOP_FIRMWARE_EXIT);
	if (runner_in_suite())
		runner_suite_halted();
	fatal("the kernel returned to the boot firmware, status", (unsigned long)status);
}

/* A name given as address and length; false when it is not a name the firmware can read. */
bool name_of(u8 *b, unsigned ptr_off, unsigned len_off, const char **name, size_t *len)
{
	u8 *p;
	// The name is not copied: the result points into the caller's memory and may lack a NUL, so it
	// must be used together with its length.
	u64 n = get(b, len_off);
	if (!addr_of(get(b, ptr_off), &p) || n >= NAME_MAX)
		return false;
	*name = (const char *)p;
	*len = (size_t)n;
	return true;
}

s64 env_get(u8 *b)
{
	const char *name;
	size_t len;
	u8 *dest;
	if (!name_of(b, P(1), P(2), &name, &len) || !addr_of(get(b, P(3)), &dest))
		return CFE_ERR_INV_PARAM;
	env_var *v = find_var(name, len);
	if (!v)
		return CFE_ERR_ENVNOTFOUND;
	copy_out(dest, get(b, P(4)), v->value);
	return CFE_OK;
}

s64 env_set(u8 *b)
{
	const char *name;
	size_t len;
	u8 *value;
	u64 vlen = get(b, P(4));
	// vlen is checked ahead of the copy and stays below VALUE_MAX, which leaves a byte for the
	// NUL. An empty name is refused.
	if (!name_of(b, P(1), P(2), &name, &len) || len == 0 || !addr_of(get(b, P(3)), &value) ||
	    vlen >= VALUE_MAX)
		return CFE_ERR_INV_PARAM;
	// An existing variable is overwritten in place; only a new name needs a free slot, so updates
	// work even when the table is full.
	env_var *v = find_var(name, len);
	for (int i = 0; !v && i < NVARS; i++)
		if (!env[i].used)
			v = &env[i];
	if (!v)
		return CFE_ERR_NOMEM;
	v->used = true;
	memcpy(v->name, name, len);
	v->name[len] = 0;
	memcpy(v->value, value, (size_t)vlen);
	v->value[vlen] = 0;
	return CFE_OK;
}

s64 env_enum(u8 *b)
{
	u8 *name, *value;
	if (!addr_of(get(b, P(1)), &name) || !addr_of(get(b, P(3)), &value))
		return CFE_ERR_INV_PARAM;
	s64 idx = (s64)get(b, P(0));
	for (env_var &v : env) {
		// The index counts used slots only, as idx is not decremented for a free one: with slots 0
		// and 2 in use, index 1 gives slot 2. Deleting a variable therefore shifts the numbers of
		// those after it.
		if (!v.used || idx-- != 0)
			continue;
		copy_out(name, get(b, P(2)), v.name);
		copy_out(value, get(b, P(4)), v.value);
		return CFE_OK;
	}
	return CFE_ERR_NOMORE;
}

bool is_console_name(u8 *b)
{
	const char *name;
	size_t len;
	return name_of(b, P(1), P(2), &name, &len) && len == 5 && memcmp(name, "uart0", 5) == 0;
}

s64 transfer(u8 *b, bool write)
{
	u8 *buf;
	u64 len = get(b, P(2));
	if ((s64)get(b, IOCB_HANDLE) != CFE_CONSOLE_HANDLE || !addr_of(get(b, P(1)), &buf) ||
	    (s64)len < 0)
		return CFE_ERR_INV_PARAM;
	if (write)
		console_out(buf, (size_t)len);
	else
		len = 0; /* no input waiting */
	// A write reports its full length, even when the capture buffer had no room for it; a read
	// reports 0 and succeeds.
	put(b, P(3), len);
	return CFE_OK;
}

s64 serve(u8 *b)
{
	switch (get(b, IOCB_FCODE)) {
	case FW_GETINFO:
		put(b, P(0), 0x00020037); /* 2.0.55 */
		put(b, P(1), RAM_BYTES);
		put(b, P(2), 1);          /* 32-bit firmware */
		put(b, P(3), 0x7325);
		put(b, P(4), 0xffffffff8fc00000ull);
		put(b, P(5), 0x0fc00000);
		put(b, P(6), 0x00400000);
		return CFE_OK;
	case FW_RESTART:
		// Does not return, so no case falls through.
		firmware_exit(get(b, IOCB_FLAGS), get(b, P(0)));
	case FW_CPUCTL:
		return CFE_ERR_INV_COMMAND; /* one processor */
	case FW_GETTIME:
		put(b, P(0), clock_ns() / 1000);
		return CFE_OK;
	case FW_MEMENUM:
		// There is a single memory region, so any index but 0 ends the enumeration.
		if (get(b, P(0)) != 0)
			return CFE_ERR_NOMORE;
		put(b, P(1), MI_AVAILABLE);
		put(b, P(2), 0);
		put(b, P(3), RAM_BYTES);
		return CFE_OK;
	case FW_FLUSHCACHE:
		return CFE_OK;
	case DEV_GETHANDLE:
		if (get(b, IOCB_FLAGS) != 0)
			return CFE_ERR_DEVNOTFOUND;
		put(b, IOCB_HANDLE, CFE_CONSOLE_HANDLE);
		return CFE_OK;
	case DEV_OPEN:
		if (!is_console_name(b))
			return CFE_ERR_DEVNOTFOUND;
		put(b, IOCB_HANDLE, CFE_CONSOLE_HANDLE);
		return CFE_OK;
	case DEV_GETINFO:
		if (!is_console_name(b))
			return CFE_ERR_DEVNOTFOUND;
		put(b, P(4), CFE_DEV_SERIAL);
		return CFE_OK;
	case DEV_INPSTAT:
	case DEV_CLOSE:
		if ((s64)get(b, IOCB_HANDLE) != CFE_CONSOLE_HANDLE)
			return CFE_ERR_INV_PARAM;
		if (get(b, IOCB_FCODE) == DEV_INPSTAT)
			put(b, P(0), 0);
		return CFE_OK;
	case DEV_READ:
		return transfer(b, false);
	case DEV_WRITE:
		return transfer(b, true);
	case DEV_IOCTL:
		return CFE_ERR_INV_COMMAND;
	case ENV_ENUM:
		return env_enum(b);
	case ENV_GET:
		return env_get(b);
	case ENV_SET:
		return env_set(b);
	default:
		return CFE_ERR_INV_COMMAND;
	}
}

} // namespace

// Restores the default environment and empties the records of earlier calls. Whether the kernel
// finds a firmware at all is left as cfe_set_present last set it.
void cfe_reset()
{
	cfe_env_clear();
	for (const auto &kv : default_env)
		cfe_env_set(kv[0], kv[1]);
	console_len = 0;
	console_text[0] = 0;
	last_exit = {};
	memset(last_block, 0, sizeof(last_block));
	ncalls = 0;
}

// Sets the three kernel variables together, so handle, entry and seal agree. The entry address is
// kept in 32 bits.
void cfe_set_present(bool present)
{
	cfe_handle = present ? CFE_FW_HANDLE : 0;
	cfe_entry = present ? (u32)(uintptr_t)&sim_cfe_entry : 0;
	cfe_seal = present ? SEAL : 0;
}

bool cfe_env_set(const char *name, const char *value)
{
	size_t len = strlen(name);
	env_var *v = find_var(name, len);
	// A null value deletes the variable and succeeds even if it was not set.
	if (!value) {
		if (v)
			v->used = false;
		return true;
	}
	for (int i = 0; !v && i < NVARS; i++)
		if (!env[i].used)
			v = &env[i];
	// Checked before the slot is touched, so a refused call leaves the old value as it was.
	if (!v || len >= NAME_MAX || strlen(value) >= VALUE_MAX)
		return false;
	v->used = true;
	strlcpy(v->name, name, sizeof(v->name));
	strlcpy(v->value, value, sizeof(v->value));
	return true;
}

const char *cfe_env_value(const char *name)
{
	env_var *v = find_var(name, strlen(name));
	// An unset variable and one with an empty value look the same to the caller.
	return v ? v->value : "";
}

void cfe_env_clear()
{
	for (env_var &v : env)
		v.used = false;
}

const char *cfe_console_text() { return console_text; }
const cfe_exit_record &cfe_last_exit() { return last_exit; }
const u8 *cfe_last_block() { return last_block; }
u64 cfe_field(const u8 *block, unsigned offset) { return get(block, offset); }
unsigned cfe_calls() { return ncalls; }

} // namespace sim

using namespace sim;

extern "C" int sim_cfe_entry(long handle, long iocb)
{
	u8 *b = (u8 *)iocb;
	ncalls++;
	// Taken before the call is served, so cfe_last_block shows what the kernel sent and not the
	// results.
	memcpy(last_block, b, IOCB_SIZE);
	// Only the low 32 bits of the handle are compared, so its sign extension does not matter. A
	// wrong handle still counts as a call and gets a status written.
	s64 status = (u32)handle == CFE_FW_HANDLE ? serve(b) : (s64)CFE_ERR_INV_PARAM;
	put(b, IOCB_STATUS, (u64)status);
	return (int)status;
}
