/* RF-kill core: /dev/rfkill's records and writes, the class attributes, the block algorithm, global operations. */
#include <qarno/capability.h>
#include <qarno/poll.h>
#include "tests/ktest/log_text.h"
#include "tests/ktest/test_cred.h"
#include "tests/ktest/uevent_listener.h"
#include "tests/net/rfkill/rfkill_fixture.h"

using namespace rfkillt;

namespace {

bool same(const rfkill_event_record &ev, u32 idx, u8 type, u8 op, u8 soft, u8 hard)
{
	return ev.idx == idx && ev.type == type && ev.op == op && ev.soft == soft && ev.hard == hard;
}

} // namespace

// The queue's contents are checked in order, so each read or next() below consumes one record and
// the expectations depend on every earlier one.
KTEST_AT(KT_STAGE_MOUNTS, rfkill_core, open_queues_an_add_record_per_switch_in_registration_order)
{
	irqs_on on;
	sw a(RFKILL_TYPE_WLAN), b(RFKILL_TYPE_BLUETOOTH), c(RFKILL_TYPE_GPS);
	KT_ASSERT_EQ(a.reg(), 0);
	KT_ASSERT_EQ(b.reg(), 0);
	KT_ASSERT_EQ(c.reg(), 0);
	KT_EXPECT_EQ(b.r->idx, a.r->idx + 1);
	// Set and settled before the file is opened, so the hard block shows up in c's add record and
	// not as a separate change record.
	rfkill_set_hw_state(c.r, true);
	settle();

	chardevt::nodes t;
	dev_file f(t);
	KT_ASSERT_TRUE(f.ok());
	// poll reports reading alone while records are queued, and writing alone once they are used
	// up, as checked after the -EAGAIN below.
	KT_EXPECT_EQ(f.poll(), POLLIN | POLLRDNORM);
	u8 raw[8];
	KT_ASSERT_EQ(f.read(raw, sizeof(raw)), 8l);
	// The index comes first with its low byte leading, then type, operation, soft and hard. An
	// index of 5 would give 5 0 0 0 1 0 0 0.
	u8 want[8] = { (u8)a.r->idx, (u8)(a.r->idx >> 8), (u8)(a.r->idx >> 16), (u8)(a.r->idx >> 24), 1, 0, 0, 0 };
	KT_EXPECT_MEMEQ(raw, want, 8);
	KT_EXPECT_TRUE(same(f.next(), b.r->idx, RFKILL_TYPE_BLUETOOTH, RFKILL_OP_ADD, 0, 0));
	KT_EXPECT_TRUE(same(f.next(), c.r->idx, RFKILL_TYPE_GPS, RFKILL_OP_ADD, 0, 1));
	KT_EXPECT_EQ(f.read(raw, sizeof(raw)), (long)-EAGAIN);
	KT_EXPECT_EQ(f.poll(), POLLOUT | POLLWRNORM);

	/* Registration and removal while the file is open. */
	{
		sw d(RFKILL_TYPE_FM);
		KT_ASSERT_EQ(d.reg(), 0);
		KT_EXPECT_TRUE(same(f.next(), d.r->idx, RFKILL_TYPE_FM, RFKILL_OP_ADD, 0, 0));
		rfkill_unregister(d.r);
		// Keeps the fixture's flag in step with the unregister just done by hand. d.r itself is
		// still used for the next check.
		d.registered = false;
		KT_EXPECT_TRUE(same(f.next(), d.r->idx, RFKILL_TYPE_FM, RFKILL_OP_DEL, 0, 0));
	}
	/* A driver's report reaches the file through the uevent work. */
	rfkill_set_hw_state(a.r, true);
	settle();
	KT_EXPECT_TRUE(same(f.next(), a.r->idx, RFKILL_TYPE_WLAN, RFKILL_OP_CHANGE, 0, 1));
	KT_EXPECT_EQ(f.next().op, 0xff);
}

// Two add records are queued. Reading 4 bytes returns only the first one's index, and the
// following read must start at the second record, not at the fifth byte of the first.
KTEST_AT(KT_STAGE_MOUNTS, rfkill_core, short_read_takes_the_start_of_one_record_and_drops_the_rest)
{
	irqs_on on;
	sw a, b;
	KT_ASSERT_EQ(a.reg(), 0);
	KT_ASSERT_EQ(b.reg(), 0);
	chardevt::nodes t;
	dev_file f(t);
	KT_ASSERT_TRUE(f.ok());
	u8 buf[8];
	// The filler shows how far the read wrote: byte 4 must still hold 0xee afterwards.
	memset(buf, 0xee, sizeof(buf));
	KT_EXPECT_EQ(f.read(buf, 4), 4l);
	u32 idx;
	memcpy(&idx, buf, 4);
	KT_EXPECT_EQ(idx, a.r->idx);
	KT_EXPECT_EQ(buf[4], 0xee);
	KT_EXPECT_TRUE(same(f.next(), b.r->idx, RFKILL_TYPE_WLAN, RFKILL_OP_ADD, 0, 0));
	/* A bigger buffer still gets one record. */
	rfkill_set_hw_state(a.r, true);
	rfkill_set_hw_state(b.r, true);
	settle();
	u8 two[16];
	// Two change records are waiting and 16 bytes would hold both, yet the read returns 8.
	KT_EXPECT_EQ(f.read(two, sizeof(two)), 8l);
}

// Each row is written to the same open file after a reset, so its expected states are absolute and
// do not build on the rows before it.
KTEST_AT(KT_STAGE_MOUNTS, rfkill_core, writes_change_switches_and_global_states_as_the_record_says)
{
	irqs_on on;
	struct {
		const char *what;
		u8 rec[8];
		// Length 7 still covers the soft byte at offset 6 and is accepted without the hard byte.
		// Length 6 ends just before it and gives -EINVAL.
		size_t len;
		long ret;
		// One bit per type: a change for wlan, type 1, leaves 0x02, while type 0 sets all eight
		// bits. A change by index leaves the global states at 0.
		unsigned globals; /* after, from all unblocked */
		bool wlan0, wlan1, bt;	/* blocked after */
	} cases[] = {
		{ "change all, type 0", { 0, 0, 0, 0, 0, RFKILL_OP_CHANGE_ALL, 1, 0 }, 7, 7, 0xff, true, true, true },
		{ "change all, wlan", { 0, 0, 0, 0, 1, RFKILL_OP_CHANGE_ALL, 1, 0 }, 8, 8, 0x02, true, true, false },
		{ "change, by index", { 0xfe, 0, 0, 0, 0, RFKILL_OP_CHANGE, 1, 0 }, 8, 8, 0, false, true, false },
		{ "change, index and wrong type", { 0xfe, 0, 0, 0, 2, RFKILL_OP_CHANGE, 1, 0 }, 8, 8, 0, false, false, false },
		{ "hard byte ignored", { 0xfe, 0, 0, 0, 1, RFKILL_OP_CHANGE, 0, 1 }, 8, 8, 0, false, false, false },
		{ "add", { 0, 0, 0, 0, 0, RFKILL_OP_ADD, 1, 0 }, 8, -EINVAL, 0, false, false, false },
		{ "delete", { 0, 0, 0, 0, 0, RFKILL_OP_DEL, 1, 0 }, 8, -EINVAL, 0, false, false, false },
		{ "type 8", { 0, 0, 0, 0, 8, RFKILL_OP_CHANGE_ALL, 1, 0 }, 8, -EINVAL, 0, false, false, false },
		{ "6 bytes", { 0, 0, 0, 0, 0, RFKILL_OP_CHANGE_ALL, 1, 0 }, 6, -EINVAL, 0, false, false, false },
	};
	sw w0(RFKILL_TYPE_WLAN), w1(RFKILL_TYPE_WLAN), bt(RFKILL_TYPE_BLUETOOTH);
	KT_ASSERT_EQ(w0.reg(), 0);
	KT_ASSERT_EQ(w1.reg(), 0);
	KT_ASSERT_EQ(bt.reg(), 0);
	chardevt::nodes t;
	dev_file f(t);
	KT_ASSERT_TRUE(f.ok());
	for (auto &c : cases) {
		reset_globals();
		settle();
		// Confirms the reset took effect, since a switch left blocked by the previous row would
		// make this row's result meaningless.
		KT_EXPECT_FALSE(w0.soft() || w1.soft() || bt.soft());
		// A first byte of 0xfe marks rows that address a switch. w1's index is known only after
		// registration, so it is copied over the first four bytes here. That is why the table is
		// not const.
		if (c.rec[0] == 0xfe)
			memcpy(c.rec, &w1.r->idx, 4);
		long ret = f.write(c.rec, c.len);
		KT_EXPECT_EQ(ret, c.ret);
		KT_EXPECT_EQ(global_bits(), c.globals);
		KT_EXPECT_EQ(w0.soft(), c.wlan0);
		KT_EXPECT_EQ(w1.soft(), c.wlan1);
		KT_EXPECT_EQ(bt.soft(), c.bt);
		if (ret != c.ret || w0.soft() != c.wlan0 || w1.soft() != c.wlan1 || bt.soft() != c.bt)
			printk("case: %s\n", c.what);
	}
	reset_globals();
	/* A blocked switch's change record reaches the open file. */
	f.drain();
	// The drain before this drops the records left by the table and the reset. Blocking bluetooth
	// alone must then queue exactly one record, with nothing for the two wlan switches.
	u8 one[8] = { 0, 0, 0, 0, RFKILL_TYPE_BLUETOOTH, RFKILL_OP_CHANGE_ALL, 1, 0 };
	KT_EXPECT_EQ(f.write(one, 8), 8l);
	KT_EXPECT_TRUE(same(f.next(), bt.r->idx, RFKILL_TYPE_BLUETOOTH, RFKILL_OP_CHANGE, 1, 0));
	KT_EXPECT_EQ(f.next().op, 0xff);
	reset_globals();
}

KTEST_AT(KT_STAGE_MOUNTS, rfkill_core, attributes_show_and_take_their_values)
{
	irqs_on on;
	sw a(RFKILL_TYPE_WWAN, "modem0");
	KT_ASSERT_EQ(a.reg(), 0);
	chardevt::nodes t;
	sysfst::mounted m;
	KT_ASSERT_EQ(m.err, 0l);
	char dir[48], path[64], text[32];
	snprintf(dir, sizeof(dir), "/sys/class/rfkill/rfkill%u", a.r->idx);
	// Returns the shared text buffer, so a result must be compared before the next read overwrites
	// it. A failed read becomes text such as "error -13", which lets a string mismatch show the
	// error code.
	auto read = [&](const char *file) {
		snprintf(path, sizeof(path), "%s/%s", dir, file);
		// One byte is held back for the terminator written below.
		long n = sysfst::read_file(path, text, sizeof(text) - 1);
		if (n < 0)
			snprintf(text, sizeof(text), "error %ld", n);
		else
			text[n] = 0;
		return (const char *)text;
	};
	auto write = [&](const char *file, const char *v) {
		snprintf(path, sizeof(path), "%s/%s", dir, file);
		return sysfst::write_file(path, v);
	};
	auto mode = [&](const char *file) {
		snprintf(path, sizeof(path), "%s/%s", dir, file);
		return sysfst::mode_of(path);
	};
	char index[16];
	snprintf(index, sizeof(index), "%u\n", a.r->idx);
	const struct {
		const char *file, *text;
		int mode;
	} files[] = {
		{ "name", "modem0\n", 0444 }, { "type", "wwan\n", 0444 }, { "index", index, 0444 },
		{ "persistent", "0\n", 0444 }, { "state", "1\n", 0644 }, { "claim", "0\n", 0644 },
		{ "soft", "0\n", 0644 }, { "hard", "0\n", 0444 },
	};
	for (auto &f : files) {
		KT_EXPECT_STREQ(read(f.file), f.text);
		KT_EXPECT_EQ(mode(f.file), f.mode);
	}

	const struct {
		const char *file, *value;
		long ret;
		const char *state, *soft;
	} writes[] = {
		{ "state", "0", 1, "0\n", "1\n" },  { "state", "1", 1, "1\n", "0\n" },
		{ "state", "2", -EINVAL, "1\n", "0\n" }, { "state", "x", -EINVAL, "1\n", "0\n" },
		{ "soft", "1", 1, "0\n", "1\n" },   { "soft", "0", 1, "1\n", "0\n" },
		{ "soft", "2", -EINVAL, "1\n", "0\n" }, { "claim", "1", -EOPNOTSUPP, "1\n", "0\n" },
	};
	// The rows run in order without a reset. state is the inverse of soft here, so writing 0 to
	// state makes soft read 1, and a rejected row must still show the values left by the last
	// accepted one.
	for (auto &w : writes) {
		KT_EXPECT_EQ(write(w.file, w.value), w.ret);
		KT_EXPECT_STREQ(read("state"), w.state);
		KT_EXPECT_STREQ(read("soft"), w.soft);
	}
	/* The sync at registration, then the accepted writes. */
	KT_EXPECT_EQ(a.calls, 5);

	/* Hard blocked reads 2 whatever the soft state; the change is announced with the state. */
	uevents::listen(true);
	// A baseline rather than zero, so that exactly one further message is required for the hard
	// block.
	int sent = uevents::received();
	rfkill_set_hw_state(a.r, true);
	settle();
	KT_EXPECT_EQ(uevents::received(), sent + 1);
	const uevents::message &ev = uevents::last();
	char want[96];
	int wn = snprintf(want, sizeof(want), "change@/devices/virtual/rfkill/rfkill%u", a.r->idx);
	// The extra byte compares the terminator too. Without it, a path ending in rfkill1 would also
	// match rfkill10.
	KT_EXPECT_MEMEQ(ev.data, want, (size_t)wn + 1);
	const char *const vars[] = { "RFKILL_NAME=modem0", "RFKILL_TYPE=wwan", "RFKILL_STATE=2", "SUBSYSTEM=rfkill" };
	for (const char *v : vars) {
		bool found = false;
		// The message is a run of zero-terminated strings, so each step skips one string and its
		// terminator. The leading path string is compared as well but matches none of the
		// variables.
		for (unsigned at = 0; at < ev.len; at += (unsigned)strlen((const char *)ev.data + at) + 1)
			found |= !strcmp((const char *)ev.data + at, v);
		KT_EXPECT_TRUE(found);
	}
	uevents::listen(false);
	KT_EXPECT_STREQ(read("state"), "2\n");
	KT_EXPECT_STREQ(read("hard"), "1\n");
	// The soft state can still be written under a hard block, but state keeps reading 2 because
	// the hard block takes precedence.
	KT_EXPECT_EQ(write("soft", "1"), 1l);
	KT_EXPECT_STREQ(read("state"), "2\n");
	KT_EXPECT_EQ(write("soft", "0"), 1l);

	/* Without the network-administration capability nothing changes. */
	kernel_cap_t saved = test_cred().cap_effective;
	// Only this one bit is cleared, and the saved set is put back straight after the two refused
	// writes so that later code runs with full rights again.
	test_cred().cap_effective.cap[0] &= ~(1u << CAP_NET_ADMIN);
	KT_EXPECT_EQ(write("state", "0"), (long)-EPERM);
	KT_EXPECT_EQ(write("soft", "1"), (long)-EPERM);
	test_cred().cap_effective = saved;
	KT_EXPECT_STREQ(read("soft"), "0\n");
}

KTEST(rfkill_core, failed_set_block_keeps_the_old_state_or_the_report_made_during_it)
{
	irqs_on on;
	sw a;
	KT_ASSERT_EQ(a.reg(), 0);
	chardevt::nodes t;
	dev_file f(t);
	KT_ASSERT_TRUE(f.ok());
	f.drain();
	// Writes a change record for this one switch. The write is expected to return 8 even when the
	// driver's callback fails, so the outcome has to be read from the soft state and the queue.
	auto block = [&](bool b) {
		u8 rec[8] = { 0, 0, 0, 0, RFKILL_TYPE_WLAN, RFKILL_OP_CHANGE, b, 0 };
		memcpy(rec, &a.r->idx, 4);
		KT_EXPECT_EQ(f.write(rec, 8), 8l);
	};
	a.fail = -EIO;
	block(true);
	// The driver was asked to block and refused, so the soft state stays unblocked and no change
	// record is queued.
	KT_EXPECT_TRUE(a.last);
	KT_EXPECT_FALSE(a.soft());
	KT_EXPECT_EQ(f.next().op, 0xff);
	/* The driver said "blocked" while the call ran: that holds. */
	a.report = 1;
	block(false);
	KT_EXPECT_TRUE(a.soft());
	// Both bits belong to a call in progress, and neither may remain set once it has ended, even
	// in failure.
	KT_EXPECT_EQ(a.r->state & (RFKILL_BLOCK_SW_PREV | RFKILL_BLOCK_SW_SETCALL), 0ul);
	KT_EXPECT_TRUE(same(f.next(), a.r->idx, RFKILL_TYPE_WLAN, RFKILL_OP_CHANGE, 1, 0));
	/* The report is the call's outcome, announced once. */
	settle();
	KT_EXPECT_EQ(f.next().op, 0xff);
	/* A call that works takes what it asked for. */
	a.fail = 0;
	a.report = -1;
	block(false);
	KT_EXPECT_FALSE(a.soft());
	KT_EXPECT_TRUE(same(f.next(), a.r->idx, RFKILL_TYPE_WLAN, RFKILL_OP_CHANGE, 0, 0));
	/* A report the working call overrides changes nothing of its own. */
	a.report = 0;
	// The driver reports unblocked during a call that asks for blocked and succeeds. The request
	// wins, and one record is queued rather than one for each.
	block(true);
	settle();
	KT_EXPECT_TRUE(a.soft());
	KT_EXPECT_TRUE(same(f.next(), a.r->idx, RFKILL_TYPE_WLAN, RFKILL_OP_CHANGE, 1, 0));
	KT_EXPECT_EQ(f.next().op, 0xff);
	a.report = -1;
	// Repeats the overridden report with report_states set: the state asked for holds and only one
	// record appears.
	a.report_states = 1;
	block(false);
	settle();
	KT_EXPECT_FALSE(a.soft());
	KT_EXPECT_TRUE(same(f.next(), a.r->idx, RFKILL_TYPE_WLAN, RFKILL_OP_CHANGE, 0, 0));
	KT_EXPECT_EQ(f.next().op, 0xff);
}

KTEST(rfkill_core, driver_calls_refuse_bad_switches_report_the_state_and_wait_out_a_suspend)
{
	irqs_on on;
	// The refused allocations below log this warning, which is declared beforehand as expected.
	kt_expect_warning("rfkill_alloc");
	static constexpr rfkill_ops no_block = { .poll = nullptr, .query = nullptr, .set_block = nullptr };
	const struct {
		const char *name;
		rfkill_type type;
		const rfkill_ops *ops;
	} bad[] = {
		{ "x", RFKILL_TYPE_WLAN, nullptr },	     { "x", RFKILL_TYPE_WLAN, &no_block },
		{ nullptr, RFKILL_TYPE_WLAN, &sw::ops },      { "x", RFKILL_TYPE_ALL, &sw::ops },
		{ "x", (rfkill_type)NUM_RFKILL_TYPES, &sw::ops },
	};
	// Each row breaks one rule: no operations, no set_block, no name, the type that stands for all
	// switches, and a type one past the last.
	for (auto &b : bad)
		KT_EXPECT_NULL(rfkill_alloc(b.name, nullptr, b.type, b.ops, nullptr));

	reset_globals();
	sw a;
	KT_ASSERT_EQ(a.reg(), 0);
	KT_EXPECT_EQ(rfkill_register(a.r), -EALREADY);
	/* What the driver is told back: blocked in any way. */
	KT_EXPECT_TRUE(rfkill_set_hw_state(a.r, true));
	// The result covers both kinds of block: clearing the soft state still returns true because
	// the hard block set just before remains. Once that is lifted, the result follows the soft
	// state alone.
	KT_EXPECT_TRUE(rfkill_set_sw_state(a.r, false));
	KT_EXPECT_TRUE(rfkill_blocked(a.r));
	KT_EXPECT_FALSE(rfkill_set_hw_state(a.r, false));
	KT_EXPECT_TRUE(rfkill_set_sw_state(a.r, true));
	KT_EXPECT_FALSE(rfkill_set_sw_state(a.r, false));
	settle();

	/* While suspended a user's block reaches no driver; the resume applies the soft state. */
	chardevt::nodes t;
	dev_file f(t);
	KT_ASSERT_TRUE(f.ok());
	int calls = a.calls;
	// Called through the class directly, so only this switch is suspended and the test keeps
	// running.
	KT_ASSERT_EQ(a.r->dev.cls->suspend(&a.r->dev, pm_message_t{ PM_EVENT_SUSPEND }), 0);
	u8 rec[8] = { 0, 0, 0, 0, RFKILL_TYPE_WLAN, RFKILL_OP_CHANGE, 1, 0 };
	memcpy(rec, &a.r->idx, 4);
	// The write is accepted in full although it changes neither the driver nor the soft state.
	KT_EXPECT_EQ(f.write(rec, 8), 8l);
	KT_EXPECT_EQ(a.calls, calls);
	KT_EXPECT_FALSE(a.soft());
	// A driver's own report is still recorded during the suspend, without a callback. The resume
	// then makes one call that passes this blocked state on.
	rfkill_set_sw_state(a.r, true);
	KT_ASSERT_EQ(a.r->dev.cls->resume(&a.r->dev), 0);
	KT_EXPECT_EQ(a.calls, calls + 1);
	KT_EXPECT_TRUE(a.last);
	settle();
}

KTEST(rfkill_core, registration_applies_the_global_state_or_a_persistent_switch_sets_it)
{
	irqs_on on;
	reset_globals();
	/* A plain switch takes its type's global state. */
	{
		u8 rec[8] = { 0, 0, 0, 0, RFKILL_TYPE_WLAN, RFKILL_OP_CHANGE_ALL, 1, 0 };
		chardevt::nodes t;
		dev_file f(t);
		// The file closes at the end of this block, but the global state it set remains for the
		// switch registered next.
		KT_ASSERT_EQ(f.write(rec, 8), 8l);
	}
	sw plain(RFKILL_TYPE_WLAN);
	KT_ASSERT_EQ(plain.reg(), 0);
	KT_EXPECT_TRUE(plain.soft());
	// Registration makes a single call to the driver, carrying the global state.
	KT_EXPECT_EQ(plain.calls, 1);
	/* A persistent unblocked one sets the global state and unblocks its kind. */
	sw bt(RFKILL_TYPE_BLUETOOTH);
	KT_ASSERT_EQ(bt.reg(), 0);
	// The last argument gives the switch an initial soft state of 0, which marks it persistent
	// before registration.
	sw pers(RFKILL_TYPE_WLAN, "pers", 0);
	KT_EXPECT_EQ(pers.r->persistent, true);
	KT_ASSERT_EQ(pers.reg(), 0);
	KT_EXPECT_FALSE(rfkill_get_global_sw_state(RFKILL_TYPE_WLAN));
	KT_EXPECT_FALSE(plain.soft());
	KT_EXPECT_FALSE(pers.soft());
	/* Under the emergency lock a persistent switch takes the global state instead. */
	rfkill_epo();
	KT_EXPECT_TRUE(plain.soft());
	KT_EXPECT_TRUE(bt.soft());
	KT_EXPECT_EQ(global_bits(), 0xffu);
	// Asks for unblocked just as pers did, but the lock is active, so it comes up blocked like the
	// rest.
	sw pers2(RFKILL_TYPE_WLAN, "pers2", 0);
	KT_ASSERT_EQ(pers2.reg(), 0);
	KT_EXPECT_TRUE(pers2.soft());
	reset_globals();
}

KTEST(rfkill_core, emergency_power_off_locks_until_restore_brings_back_the_saved_states)
{
	irqs_on on;
	reset_globals();
	sw w(RFKILL_TYPE_WLAN), b(RFKILL_TYPE_BLUETOOTH);
	KT_ASSERT_EQ(w.reg(), 0);
	KT_ASSERT_EQ(b.reg(), 0);
	// Gives the two types different states before the power-off, so that a restore can be told
	// apart from simply unblocking everything.
	rfkill_switch_all(RFKILL_TYPE_BLUETOOTH, true);
	KT_EXPECT_TRUE(b.soft());
	rfkill_epo();
	KT_EXPECT_TRUE(rfkill_is_epo_lock_active());
	KT_EXPECT_TRUE(w.soft());
	// Ignored while the lock is held: wlan stays blocked.
	rfkill_switch_all(RFKILL_TYPE_WLAN, false);
	KT_EXPECT_TRUE(w.soft());
	rfkill_restore_states();
	KT_EXPECT_FALSE(rfkill_is_epo_lock_active());
	KT_EXPECT_FALSE(w.soft());
	KT_EXPECT_TRUE(b.soft());
	// Only bluetooth's bit is set again. The bits that the power-off set for the other types must
	// be gone.
	KT_EXPECT_EQ(global_bits(), 1u << RFKILL_TYPE_BLUETOOTH);
	reset_globals();
}

KTEST(rfkill_core, noinput_ioctl_turns_global_operations_off_until_its_file_closes)
{
	irqs_on on;
	reset_globals();
	sw w;
	KT_ASSERT_EQ(w.reg(), 0);
	chardevt::nodes t;
	u64 closing;
	{
		dev_file f(t);
		KT_ASSERT_TRUE(f.ok());
		// Marks the log before the ioctl, so an older copy of the message cannot satisfy the check
		// below.
		u64 mark = ring_mark();
		KT_EXPECT_EQ(f.ioctl(0x1234), (long)-ENOSYS);
		KT_EXPECT_EQ(f.ioctl(RFKILL_IOCTL_NOINPUT), 0l);
		KT_EXPECT_EQ(f.ioctl(0x80005201), 0l);
		// With global operations off, neither call has an effect: no lock is taken and wlan stays
		// unblocked.
		rfkill_epo();
		rfkill_switch_all(RFKILL_TYPE_WLAN, true);
		KT_EXPECT_FALSE(rfkill_is_epo_lock_active());
		KT_EXPECT_FALSE(w.soft());
		/* Users still write records. */
		u8 rec[8] = { 0, 0, 0, 0, RFKILL_TYPE_WLAN, RFKILL_OP_CHANGE_ALL, 1, 0 };
		KT_EXPECT_EQ(f.write(rec, 8), 8l);
		KT_EXPECT_TRUE(w.soft());
		KT_EXPECT_TRUE(ring_logged_since(mark, "rfkill: input handler disabled\n"));
		KT_EXPECT_EQ(newest_level(), 7u);
		// Taken while the file is still open, because leaving this block closes it and that close
		// logs the message checked next.
		closing = ring_mark();
	}
	KT_EXPECT_TRUE(ring_logged_since(closing, "rfkill: input handler enabled\n"));
	u64 mark = ring_mark();
	{
		// Opened and closed without the ioctl, so the close has nothing to turn back on and must
		// log nothing.
		dev_file f(t);
	}
	KT_EXPECT_FALSE(ring_logged_since(mark, "rfkill: input handler"));
	// wlan is still blocked by the record written earlier, so unblocking it here proves that
	// global operations work again.
	rfkill_switch_all(RFKILL_TYPE_WLAN, false);
	KT_EXPECT_FALSE(w.soft());
	reset_globals();
}
