/*
 * Boot-firmware calls: the control blocks the firmware receives (codes,
 * sizes, widening of each argument), the results the wrappers return, and
 * the behaviour without a registered entry.
 */
#include <qarno/ktest.h>
#include <qarno/start_kernel.h>
#include <qarno/string.h>
#include <asm/cfe.h>
#include "sim/cfe.h"
#include "sim/stop.h"

namespace {

// Puts the simulated firmware back to a known state and registers its real handle and entry. The
// tests call it first because some of them register a null, canned or wrong-handle entry, and that
// registration would otherwise carry over into the next test.
void firmware_on()
{
	sim::cfe_reset();
	sim::cfe_set_present(true);
	cfe_init(cfe_handle, cfe_entry);
}

// Reads the control block of the most recent firmware call by byte offset, so a check must come
// before the next call that reaches the firmware. As the tests use it, 0x00 holds the function
// code, 0x10 the handle, 0x18 the flags, 0x20 the parameter size in bytes, and the parameters
// start at 0x28.
u64 field(unsigned offset) { return sim::cfe_field(sim::cfe_last_block(), offset); }

/* How a 32-bit kernel address must reach the 64-bit interface. */
u64 sext(const void *p) { return (u64)(s64)(s32)(u32)(uintptr_t)p; }

// Shared by the tests and not cleared between them, so a test that needs known contents before a
// call has to store them itself.
char value[64];
// A named array rather than a literal, so that the pointer found in the block can be compared with
// this exact address.
const char name_dram0[] = "DRAM0_SIZE";

} // namespace

KTEST(arch_cfe, getenv_returns_the_value_and_empties_dest_when_unset)
{
	firmware_on();
	KT_EXPECT_EQ(cfe_getenv("DRAM0_SIZE", value, sizeof(value)), 0);
	KT_EXPECT_STREQ(value, "256");

	// Old contents make the empty string below evidence that the failed lookup wrote to the
	// buffer.
	strcpy(value, "stale");
	int r = cfe_getenv("NO_SUCH_VAR", value, sizeof(value));
	KT_EXPECT_EQ(r, sim::CFE_ERR_ENVNOTFOUND);
	KT_EXPECT_STREQ(value, "");

	/* The firmware keeps within the given length, terminator included. */
	KT_EXPECT_EQ(cfe_getenv("CFE_BOARDNAME", value, 4), 0);
	// Length 4 leaves room for three characters and the terminator.
	KT_EXPECT_STREQ(value, "BCM");
}

KTEST(arch_cfe, getenv_block_sign_extends_kernel_addresses)
{
	firmware_on();
	KT_ASSERT_EQ(cfe_getenv(name_dram0, value, sizeof(value)), 0);
	KT_EXPECT_EQ(field(0x00), 22u);
	KT_EXPECT_EQ(field(0x10), 0u);
	KT_EXPECT_EQ(field(0x18), 0u);
	// Five 8-byte parameters, 0x28 to 0x48: index, name pointer, name length, value pointer, value
	// length.
	KT_EXPECT_EQ(field(0x20), 40u);
	KT_EXPECT_EQ(field(0x28), 0u);
	// The comparison with sext alone would also hold for an address with bit 31 clear; this one
	// makes sure that the upper half really was filled with ones.
	KT_EXPECT_EQ(field(0x30) >> 32, 0xffffffffu);
	KT_EXPECT_EQ(field(0x30), sext(name_dram0));
	// The name length leaves out the terminator, while the value length at 0x48 is the whole
	// buffer.
	KT_EXPECT_EQ(field(0x38), 10u);
	KT_EXPECT_EQ(field(0x40), sext(value));
	KT_EXPECT_EQ(field(0x48), (u64)sizeof(value));
}

KTEST(arch_cfe, setenv_and_enumenv_round_trip)
{
	firmware_on();
	// With an empty environment the indexes are predictable: A becomes 0, B becomes 1, and 2 is
	// past the end.
	sim::cfe_env_clear();
	KT_EXPECT_EQ(cfe_setenv("A", "one"), 0);
	KT_EXPECT_EQ(field(0x00), 23u);
	KT_EXPECT_EQ(field(0x38), 1u);
	KT_EXPECT_EQ(field(0x48), 3u);
	KT_EXPECT_EQ(cfe_setenv("B", "two"), 0);
	KT_EXPECT_EQ(cfe_getenv("A", value, sizeof(value)), 0);
	KT_EXPECT_STREQ(value, "one");

	char name[16];
	KT_EXPECT_EQ(cfe_enumenv(1, name, sizeof(name), value, sizeof(value)), 0);
	// Enumeration has a function code of its own, neither that of getenv (22) nor that of setenv
	// (23).
	KT_EXPECT_NE(field(0x00), 22u);
	KT_EXPECT_NE(field(0x00), 23u);
	KT_EXPECT_STREQ(name, "B");
	KT_EXPECT_STREQ(value, "two");
	KT_EXPECT_LT(cfe_enumenv(2, name, sizeof(name), value, sizeof(value)), 0);
}

// With an entry registered the exit stops the simulated machine, so it has to run inside
// run_until_stop, which takes a function to call.
static void fatal_exit(void *) { cfe_exit(0, 1); }
static void warm_exit(void *) { cfe_exit(1, -3); }

KTEST(arch_cfe, exit_passes_code_1_flags_and_status)
{
	firmware_on();
	KT_ASSERT_EQ(sim::run_until_stop(fatal_exit, nullptr), sim::STOP_FIRMWARE_EXIT);
	KT_EXPECT_EQ(field(0x00), 1u);
	KT_EXPECT_EQ(field(0x18), 0u);
	KT_EXPECT_EQ(field(0x20), 8u);
	KT_EXPECT_EQ(field(0x28), 1u);
	KT_EXPECT_TRUE(sim::cfe_last_exit().called);

	KT_ASSERT_EQ(sim::run_until_stop(warm_exit, nullptr), sim::STOP_FIRMWARE_EXIT);
	KT_EXPECT_EQ(sim::cfe_last_exit().flags, 1u);
	// The status -3 arrives sign-extended to 64 bits.
	KT_EXPECT_EQ(sim::cfe_last_exit().status, 0xfffffffffffffffdull);
}

KTEST(arch_cfe, console_handle_and_write)
{
	firmware_on();
	int h = cfe_getstdhandle(0);
	KT_EXPECT_EQ(h, sim::CFE_CONSOLE_HANDLE);
	KT_EXPECT_EQ(field(0x00), 9u);
	KT_EXPECT_EQ(field(0x18), 0u);
	KT_EXPECT_EQ(field(0x20), 0u);
	KT_EXPECT_EQ(cfe_getstdhandle(1), sim::CFE_ERR_DEVNOTFOUND);

	static const unsigned char text[] = "hello\r\n";
	// Seven bytes: five letters, CR and LF, without the terminator.
	KT_EXPECT_EQ(cfe_write(h, text, 7), 7);
	KT_EXPECT_EQ(field(0x00), 14u);
	KT_EXPECT_EQ(field(0x10), 1u);
	KT_EXPECT_EQ(field(0x28), 0u);
	KT_EXPECT_EQ(field(0x30), sext(text));
	KT_EXPECT_STREQ(sim::cfe_console_text(), "hello\r\n");

	KT_EXPECT_EQ(cfe_open("uart0"), sim::CFE_CONSOLE_HANDLE);
	KT_EXPECT_EQ(cfe_open("flash0"), sim::CFE_ERR_DEVNOTFOUND);
	KT_EXPECT_EQ(cfe_getdevinfo("uart0"), (int)sim::CFE_DEV_SERIAL);
	KT_EXPECT_EQ(cfe_inpstat(h), 0);
	KT_EXPECT_EQ(cfe_close(h), 0);
}

/* Each argument's widening: sign for handles, indexes and lengths, zero for the ioctl command. */
KTEST(arch_cfe, arguments_widen_by_their_kind)
{
	firmware_on();
	unsigned char buf[8];
	int retlen = 77;
	// The values show each widening: handle -2 and length -1 must fill the upper half with ones,
	// command 0x80000001 must not although its bit 31 is set, and the offset needs more than 32
	// bits.
	KT_EXPECT_EQ(cfe_ioctl(-2, 0x80000001u, buf, -1, &retlen, 0x123456789ull), sim::CFE_ERR_INV_COMMAND);
	KT_EXPECT_EQ(field(0x00), 15u);
	KT_EXPECT_EQ(field(0x10), 0xfffffffffffffffeull);
	KT_EXPECT_EQ(field(0x28), 0x123456789ull);
	KT_EXPECT_EQ(field(0x38), 0xffffffffffffffffull);
	KT_EXPECT_EQ(field(0x48), 0x80000001ull);
	// Unlike enummem below, ioctl stores its returned length even when the firmware refuses the
	// command.
	KT_EXPECT_EQ(retlen, 0);

	// An offset of 2^32 would turn into 0 if it were cut to 32 bits on the way.
	KT_EXPECT_EQ(cfe_readblk(1, 0x100000000ll, buf, 8), 0);
	KT_EXPECT_EQ(field(0x00), 13u);
	KT_EXPECT_EQ(field(0x28), 0x100000000ull);

	u64 start = 5, length = 5, type = 5;
	KT_EXPECT_EQ(cfe_enummem(-1, -4, &start, &length, &type), sim::CFE_ERR_NOMORE);
	KT_EXPECT_EQ(field(0x18), 0xfffffffffffffffcull);
	KT_EXPECT_EQ(field(0x20), 32u);
	KT_EXPECT_EQ(field(0x28), 0xffffffffffffffffull);
	KT_EXPECT_EQ(start + length + type, 15u); /* a failure stores nothing */
}

static void cpu_start_target() {}

KTEST(arch_cfe, firmware_information_and_memory_services)
{
	firmware_on();
	cfe_fwinfo info;
	memset(&info, 0, sizeof(info));
	KT_EXPECT_EQ(cfe_getfwinfo(&info), 0);
	KT_EXPECT_EQ(field(0x20), 80u);
	KT_EXPECT_EQ(info.fwi_totalmem, 256ll << 20);
	KT_EXPECT_EQ(info.fwi_boardid, 0x7325);
	KT_EXPECT_EQ(info.fwi_bootarea_size, 0x400000);

	// Start is seeded with 1 because the expected answer is 0, which an untouched variable could
	// otherwise imitate.
	u64 start = 1, length = 0, type = 0;
	KT_EXPECT_EQ(cfe_enummem(0, 0, &start, &length, &type), 0);
	KT_EXPECT_EQ(start, 0u);
	KT_EXPECT_EQ(length, 256ull << 20);
	KT_EXPECT_EQ(type, 1u);

	KT_EXPECT_GE(cfe_getticks(), 0);
	KT_EXPECT_EQ(field(0x00), 4u);
	KT_EXPECT_EQ(cfe_flushcache(3), 0);
	KT_EXPECT_EQ(field(0x18), 3u);
	KT_EXPECT_EQ(field(0x20), 0u);

	/* One processor: the firmware refuses, the block still carries the request. */
	KT_EXPECT_EQ(cfe_cpu_start(1, cpu_start_target, 0x8000f000, 0x80001000, -1), sim::CFE_ERR_INV_COMMAND);
	KT_EXPECT_EQ(field(0x00), 3u);
	KT_EXPECT_EQ(field(0x20), 48u);
	KT_EXPECT_EQ(field(0x28), 1u);
	KT_EXPECT_EQ(field(0x30), 1u);
	KT_EXPECT_EQ(field(0x38), sext((const void *)cpu_start_target));
	// The call takes sp before gp, but the block carries gp first.
	KT_EXPECT_EQ(field(0x40), 0xffffffff80001000ull); /* gp */
	KT_EXPECT_EQ(field(0x48), 0xffffffff8000f000ull); /* sp */
	KT_EXPECT_EQ(field(0x50), 0xffffffffffffffffull);
	KT_EXPECT_EQ(cfe_cpu_stop(1), sim::CFE_ERR_INV_COMMAND);
	// Start and stop differ in this command word: 1 above, 0 here.
	KT_EXPECT_EQ(field(0x30), 0u);
}

KTEST(arch_cfe, no_entry_makes_no_call_and_touches_no_output)
{
	firmware_on();
	cfe_init(0, 0);
	unsigned before = sim::cfe_calls();
	cfe_iocb b;
	memset(&b, 0, sizeof(b));
	// The raw dispatch reports the missing entry as -1, whereas the wrappers below return 0. Their
	// result therefore cannot tell success from absent firmware; the untouched outputs can.
	KT_EXPECT_EQ(cfe_iocb_dispatch(&b), -1);

	cfe_fwinfo info;
	memset(&info, 0x5a, sizeof(info));
	KT_EXPECT_EQ(cfe_getfwinfo(&info), 0);
	KT_EXPECT_EQ((u64)info.fwi_version, 0x5a5a5a5a5a5a5a5aull);
	strcpy(value, "kept");
	KT_EXPECT_EQ(cfe_getenv("DRAM0_SIZE", value, sizeof(value)), 0);
	KT_EXPECT_STREQ(value, "kept");
	u64 start = 9, length = 9, type = 9;
	KT_EXPECT_EQ(cfe_enummem(0, 0, &start, &length, &type), 0);
	KT_EXPECT_EQ(start, 9u);
	int retlen = 9;
	KT_EXPECT_EQ(cfe_ioctl(1, 1, nullptr, 0, &retlen, 0), 0);
	KT_EXPECT_EQ(retlen, 9);
	KT_EXPECT_EQ(cfe_getstdhandle(0), 0);
	// Without an entry the exit simply returns, so no run_until_stop is needed here.
	KT_EXPECT_EQ(cfe_exit(0, 1), 0);
	KT_EXPECT_EQ(cfe_getticks(), 0);
	KT_EXPECT_EQ(sim::cfe_calls(), before);
	KT_EXPECT_FALSE(sim::cfe_last_exit().called);
}

/*
 * A firmware that answers every call with one status, a handle of 7 and
 * returned fields of 5, and whose own return value disagrees with it.
 */
static u64 canned_status;

// Ignores the handle and takes the second argument as the block's address. The 42 it returns must
// not show up in any wrapper's result.
static int canned_entry(long, long iocb)
{
	cfe_iocb *b = (cfe_iocb *)iocb;
	b->status = canned_status;
	b->handle = 7;
	b->plist.meminfo.mi_type = 5;
	b->plist.meminfo.mi_addr = 5;
	b->plist.meminfo.mi_size = 5;
	return 42;
}

/* Failure is the sign of the whole 64-bit status; what is returned is its low word. */
KTEST(arch_cfe, status_sign_is_the_whole_field_and_entry_result_is_ignored)
{
	// The getenv column is the low word in every row, without a sign test: 0x00000000fffffffb
	// gives -5 there, while the other two wrappers see a positive status and succeed.
	static const struct {
		u64 status;
		int stdhandle, enummem, getenv;
		u64 stored; /* what enummem leaves in start */
	} cases[] = {
		{ 0, 7, 0, 0, 5 },
		{ 0x00000000fffffffbull, 7, 0, -5, 5 },  /* success, low word negative */
		{ 0xfffffffffffffffbull, -5, -5, -5, 9 },
		{ 0xfffffffe00000001ull, 1, 1, 1, 9 },   /* failure, low word positive */
	};
	cfe_init(cfe_handle, (unsigned long)(uintptr_t)&canned_entry);
	for (const auto &c : cases) {
		canned_status = c.status;
		KT_EXPECT_EQ(cfe_getstdhandle(0), c.stdhandle);
		// Seeded again for each row, since a 5 left by a successful row would hide a failure that
		// stores nothing.
		u64 start = 9, length = 9, type = 9;
		KT_EXPECT_EQ(cfe_enummem(0, 0, &start, &length, &type), c.enummem);
		KT_EXPECT_EQ(start, c.stored);
		KT_EXPECT_EQ(cfe_getenv("X", value, sizeof(value)), c.getenv);
	}
	cfe_iocb b;
	memset(&b, 0, sizeof(b));
	// The raw dispatch, unlike the wrappers, hands back the entry's own return value.
	KT_EXPECT_EQ(cfe_iocb_dispatch(&b), 42);
	// Takes canned_entry out of use again, so it does not stay registered after this test.
	firmware_on();
}

KTEST(arch_cfe, wrong_handle_is_refused_by_the_firmware)
{
	firmware_on();
	cfe_init(0x1234, cfe_entry);
	// The call is still made; the refusal is the firmware's status, passed on by the wrapper.
	KT_EXPECT_EQ(cfe_getenv("DRAM0_SIZE", value, sizeof(value)), sim::CFE_ERR_INV_PARAM);
	/* The high word of the handle never reaches the entry. */
	cfe_init(0xabcd00000000ull | cfe_handle, cfe_entry);
	KT_EXPECT_EQ(cfe_getenv("DRAM0_SIZE", value, sizeof(value)), 0);
}
