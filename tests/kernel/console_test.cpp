/*
 * Consoles: the "console=" option and the preferred console, registration
 * order, boot consoles and their hand-over, and what the print loop sends
 * to which console.
 */
#include <qarno/console.h>
#include <qarno/kernel.h>
#include <qarno/ktest.h>
#include <qarno/printk.h>
#include <qarno/string.h>
#include "kernel/printk-internal.h"
#include "tests/ktest/console_text.h"
#include "console_fixture.h"
#include "sleep_fixture.h"
#include "tests/ktest/exported.h"

// Drives the console code through its entry points and reads the outcome from its globals, from
// the log ring and from what the recorder consoles were given. The tests that touch console state
// first build a console_fixture, which empties the driver list and the option table; they then
// fill the table, register recorders and print. A record is stored by printk and reaches a
// recorder's write callback when the console lock is released, so clearing a recorder just before
// a step leaves only that step's output in it. Log marks do the same for the ring, which also
// shows messages that no recorder received.
KTEST(kernel_console, the_console_option_names_a_line)
{
	static const struct {
		const char *value;
		const char *name;
		int index;
		const char *options; /* nullptr: none */
	} cases[] = {
		{ "ttyS0,115200n8", "ttyS", 0, "115200n8" },
		{ "1", "ttyS", 1, nullptr },
		{ "3,9600", "ttyS", 3, "9600" },
		{ "tty2", "tty", 2, nullptr },
		{ "uart,mmio32,0x10400b00", "uart", 0, "mmio32,0x10400b00" },
		{ "verylongname7", "verylon", 0, nullptr }, /* 11 characters kept, no digit among them */
		{ "12345678", "ttyS", 1234567, nullptr },   /* "ttyS" and 7 characters */
	};
	console_fixture f;
	for (const auto &c : cases) {
		// The cases are string constants, so each is copied into a writable buffer for
		// console_setup. The longest, the "uart" one, has 22 characters and fits with its
		// terminator.
		char value[32];
		strlcpy(value, c.value, sizeof(value));
		// Each case starts from an empty table and no selection. Otherwise the checks for entry 0
		// and for the command-line mark could pass on what the previous case left behind.
		memset(console_cmdline, 0, sizeof(console_cmdline));
		selected_console = -1;
		console_set_on_cmdline = 0;
		KT_EXPECT_EQ(console_setup(value), 1);
		KT_EXPECT_STREQ(console_cmdline[0].name, c.name);
		KT_EXPECT_EQ(console_cmdline[0].index, c.index);
		KT_EXPECT_STREQ(console_cmdline[0].options, c.options);
		KT_EXPECT_EQ(console_cmdline[1].name[0], '\0');
		KT_EXPECT_EQ(selected_console, 0);
		KT_EXPECT_EQ(console_set_on_cmdline, 1);
		// Stops at the first failing case and names it. The return still runs the fixture's
		// destructor, which brings the running kernel's consoles back and prints this line on
		// them.
		if (ktest_current.failed) {
			printk(KERN_ERR "  in case \"%s\"\n", c.value);
			return;
		}
	}
}

KTEST(kernel_console, the_last_console_option_replaces_the_board_default)
{
	console_fixture f;
	static char board_options[] = "115200";
	KT_EXPECT_EQ(add_preferred_console("ttyS", 0, board_options), 0);
	KT_EXPECT_STREQ(console_cmdline[0].name, "ttyS");
	KT_EXPECT_STREQ(console_cmdline[0].options, "115200");
	KT_EXPECT_EQ(selected_console, 0);

	char first[] = "ttyS1", second[] = "ttyS0,9600";
	console_setup(first);
	console_setup(second);
	// Three requests have been made by now, one from the board and two from options, yet only the
	// last remains: it sits in entry 0, and entry 1 is still empty.
	KT_EXPECT_STREQ(console_cmdline[0].name, "ttyS");
	KT_EXPECT_EQ(console_cmdline[0].index, 0);
	KT_EXPECT_STREQ(console_cmdline[0].options, "9600");
	KT_EXPECT_EQ(console_cmdline[1].name[0], '\0');

	/* The board's names are cut to 7 characters as well. */
	add_preferred_console("abcdefghij", 4, nullptr);
	// The request lands in entry 0 once more, so a later call from the board replaces even what
	// the options chose.
	KT_EXPECT_STREQ(console_cmdline[0].name, "abcdefg");
	KT_EXPECT_EQ(console_cmdline[0].index, 4);
}

KTEST(kernel_console, update_console_cmdline_renames_one_entry)
{
	console_fixture f;
	static char opts[] = "38400";
	add_preferred_console("uart", 8250, nullptr);
	// Name and index must both match: "uart" is in the table, but with index 8250 and not 0, so
	// nothing is renamed.
	KT_EXPECT_EQ(update_console_cmdline("uart", 0, "ttyS", 1, opts), -1);
	KT_EXPECT_EQ(update_console_cmdline("uart", 8250, "ttyS-long-name", 1, opts), 0);
	KT_EXPECT_STREQ(console_cmdline[0].name, "ttyS-lo");
	KT_EXPECT_EQ(console_cmdline[0].index, 1);
	// Compares pointers, not text: the table keeps the caller's options pointer, so the string has
	// to outlive the entry. The static array does.
	KT_EXPECT_EQ(console_cmdline[0].options, opts);
	// The entry now goes by its new name and index, so the old pair no longer finds it.
	KT_EXPECT_EQ(update_console_cmdline("uart", 8250, "ttyS", 1, opts), -1);
}

KTEST(kernel_console, a_console_takes_the_line_and_options_it_was_asked_for)
{
	console_fixture f;
	static char opts[] = "57600n8";
	add_preferred_console("ttyS", 2, opts);
	static recorder other, serial;
	other.init("lp", 0, -1, true, true);
	serial.init("ttyS", 0, -1, true, true);

	/* A console nobody asked for is not registered, and not set up. */
	register_console(&other.con);
	KT_EXPECT_EQ(console_place(&other.con), -1);
	KT_EXPECT_EQ(other.setups, 0);

	register_console(&serial.con);
	KT_EXPECT_EQ(console_place(&serial.con), 0);
	// The console was offered with index -1, which leaves the line open, and took 2 from the
	// matching table entry.
	KT_EXPECT_EQ(serial.con.index, 2);
	KT_EXPECT_EQ(serial.setups, 1);
	KT_EXPECT_STREQ(serial.setup_options, "57600n8");
	// It is marked preferred because the entry it matched, number 0, is the selected one.
	KT_EXPECT_EQ(serial.con.flags, CONSOLE_ENABLED | CONSOLE_PREFERRED);
	KT_EXPECT_EQ(preferred_console, 0);
	KT_EXPECT_TRUE(serial.saw("console [ttyS2] enabled\n"));

	int index = -1;
	// The recorder's device callback returns its own address cast to a tty_driver pointer, so this
	// shows which console answered. The pointer must not be followed.
	KT_EXPECT_EQ(console_device(&index), reinterpret_cast<tty_driver *>(&serial));
	KT_EXPECT_EQ(index, 2);
	unregister_console(&serial.con);
}

KTEST(kernel_console, a_console_whose_setup_refuses_stays_out)
{
	console_fixture f;
	add_preferred_console("ttyS", 0, nullptr);
	recorder r;
	r.init("ttyS", 0, 0, true, true);
	// Has to come after init, which zeroes the whole record, this field included.
	r.setup_result = -19;
	// The refused console receives no output, so an "enabled" message could only be found in the
	// ring.
	u64 mark = ring_mark();
	register_console(&r.con);
	KT_EXPECT_EQ(r.setups, 1);
	KT_EXPECT_EQ(console_place(&r.con), -1);
	KT_EXPECT_EQ(r.con.flags & CONSOLE_ENABLED, 0);
	KT_EXPECT_FALSE(ring_logged_since(mark, "enabled"));
}

KTEST(kernel_console, without_a_choice_the_first_console_with_a_device_is_preferred)
{
	console_fixture f;
	static recorder plain, dev, later;
	plain.init("plain", 0, -1, true, false);
	dev.init("dev", 0, -1, true, true);
	later.init("later", 0, -1, false, true);

	register_console(&plain.con);
	KT_EXPECT_EQ(plain.con.flags, CONSOLE_ENABLED);
	// With an empty table there is no entry to take a line from, and the open index -1 becomes 0.
	KT_EXPECT_EQ(plain.con.index, 0);
	KT_EXPECT_STREQ(plain.setup_options, "(none)");
	// The console is enabled but has no device callback, so the preference stays open for the next
	// one.
	KT_EXPECT_EQ(preferred_console, -1);

	register_console(&dev.con);
	KT_EXPECT_EQ(dev.con.flags, CONSOLE_ENABLED | CONSOLE_PREFERRED);
	KT_EXPECT_EQ(console_place(&dev.con), 0);
	KT_EXPECT_EQ(console_place(&plain.con), 1);
	KT_EXPECT_EQ(preferred_console, 0);

	/* Once one is preferred, later ones follow the table, which is empty: refused. */
	register_console(&later.con);
	KT_EXPECT_EQ(console_place(&later.con), -1);

	/* Unregistering the head hands the preference on. */
	KT_EXPECT_EQ(unregister_console(&dev.con), 0);
	KT_EXPECT_EQ(console_drivers, &plain.con);
	KT_EXPECT_TRUE(plain.con.flags & CONSOLE_PREFERRED);
	// The console has already left the list, and a second removal reports that with 1.
	KT_EXPECT_EQ(unregister_console(&dev.con), 1);
	KT_EXPECT_EQ(unregister_console(&plain.con), 0);
	KT_EXPECT_NULL(console_drivers);
}

KTEST(kernel_console, consoles_that_are_not_preferred_go_second)
{
	console_fixture f;
	static recorder a, b, c;
	a.init("a", 0, -1, false, false);
	b.init("b", 0, -1, false, false);
	c.init("c", 0, -1, false, false);
	register_console(&a.con);
	register_console(&b.con);
	register_console(&c.con);
	// Each newcomer is linked right behind the head: a, then a b, then a c b. The latest is
	// therefore in place 1 and the oldest of the followers is last.
	KT_EXPECT_EQ(console_place(&a.con), 0);
	KT_EXPECT_EQ(console_place(&c.con), 1);
	KT_EXPECT_EQ(console_place(&b.con), 2);

	/* A second registration of the same record changes nothing (it would link it twice). */
	register_console(&b.con);
	KT_EXPECT_EQ(console_place(&b.con), 2);
	KT_EXPECT_NULL(b.con.next);
	unregister_console(&a.con);
	unregister_console(&b.con);
	unregister_console(&c.con);
}

KTEST(kernel_console, the_real_console_retires_the_boot_consoles)
{
	for (int keep = 0; keep < 2; keep++) {
		console_fixture f;
		// Must follow the fixture, whose constructor sets keep_bootcon to 0.
		keep_bootcon = keep;
		static recorder_of<32768> boot; /* the replayed log, then its own lines */
		static recorder serial;
		boot.init("early", CONSOLE_REPLAY | CONSOLE_BOOT, -1, false, false);
		serial.init("ttyS", CONSOLE_REPLAY, -1, true, true);

		register_console(&boot.con);
		KT_EXPECT_EQ(console_place(&boot.con), 0);
		KT_EXPECT_TRUE(boot.saw("bootconsole [early0] enabled\n"));
		/* The replay showed the log stored before, from where syslog reading stands. */
		KT_EXPECT_TRUE(boot.saw("Kernel command line: "));

		static char opts[] = "115200";
		add_preferred_console("ttyS", 0, opts);
		// Mark and clear both come after the boot console's replay, so the checks below see only
		// what registering the real console causes.
		u64 mark = ring_mark();
		boot.clear();
		register_console(&serial.con);
		KT_EXPECT_EQ(console_place(&serial.con), 0);
		KT_EXPECT_EQ(serial.con.flags & CONSOLE_REPLAY, 0); /* the boot console showed the log */
		KT_EXPECT_FALSE(serial.saw("Kernel command line: "));
		if (!keep) {
			KT_EXPECT_TRUE(ring_logged_since(mark, "console [ttyS0] enabled, bootconsole disabled\n"));
			KT_EXPECT_EQ(console_place(&boot.con), -1);
		} else {
			KT_EXPECT_TRUE(ring_logged_since(mark, "console [ttyS0] enabled\n"));
			KT_EXPECT_FALSE(ring_logged_since(mark, "bootconsole disabled"));
			KT_EXPECT_EQ(console_place(&boot.con), 1);
			/* What came after the real console went to both. */
			KT_EXPECT_TRUE(boot.saw("console [ttyS0] enabled\n"));
		}
		// No newline in the pattern, because the message goes on with ", bootconsole disabled" in
		// the first pass and ends here in the second.
		KT_EXPECT_TRUE(serial.saw("console [ttyS0] enabled"));

		/* Too late for another boot console. */
		recorder late;
		late.init("late", CONSOLE_BOOT, -1, false, false);
		mark = ring_mark();
		register_console(&late.con);
		KT_EXPECT_EQ(console_place(&late.con), -1);
		// The name ends in "-1" because the console is refused while its index is still the -1 it
		// was offered with.
		KT_EXPECT_TRUE(ring_logged_since(mark, "Too late to register bootconsole late-1\n"));

		/* At the end of start-up a boot console still there is turned off. */
		keep_bootcon = 0;
		mark = ring_mark();
		printk_late_init();
		KT_EXPECT_EQ(console_place(&boot.con), -1);
		// In the first pass the boot console went when the real one came, so nothing is left to
		// turn off and nothing is logged. Only the second pass still has one.
		KT_EXPECT_EQ(ring_logged_since(mark, "turn off boot console early0\n"), keep == 1);
		unregister_console(&serial.con);
		if (ktest_current.failed) {
			printk(KERN_ERR "  with keep_bootcon %d\n", keep);
			return;
		}
	}
}

KTEST(kernel_console, a_replay_goes_to_the_new_console_alone)
{
	console_fixture f;
	static recorder first;
	static recorder_of<32768> replayed; /* the whole log, however long start-up's was */
	first.init("first", 0, -1, false, false);
	replayed.init("second", CONSOLE_REPLAY, -1, false, false);
	register_console(&first.con);
	printk(KERN_INFO "before the replay\n");
	// Cleared after the line above was printed, so that line could return to this console only
	// through the replay.
	first.clear();
	register_console(&replayed.con);
	KT_EXPECT_TRUE(replayed.saw("Kernel command line: "));
	KT_EXPECT_TRUE(replayed.saw("before the replay\n"));
	/* The first console saw only the registration message, once. */
	KT_EXPECT_STREQ(first.text, "console [second0] enabled\n");
	unregister_console(&replayed.con);
	unregister_console(&first.con);
}

KTEST(kernel_console, the_console_log_level_filters_what_is_printed)
{
	// A message is printed when its level number is below the console level, or when levels are
	// ignored. KERN_WARNING is 4 and stays out at level 4, while KERN_ERR, 3, gets through; at
	// level 0 not even KERN_EMERG, 0, does.
	static const struct {
		int loglevel;
		bool ignore;
		const char *msg;
		const char *printed; /* nullptr: nothing */
	} cases[] = {
		{ 7, false, KERN_DEBUG "debug line\n", nullptr },
		{ 7, false, KERN_INFO "info line\n", "info line\n" },
		{ 7, false, "default line\n", "default line\n" },
		{ 4, false, KERN_WARNING "warning line\n", nullptr },
		{ 4, false, KERN_ERR "error line\n", "error line\n" },
		{ 7, true, KERN_DEBUG "debug line\n", "debug line\n" },
		{ 0, true, KERN_EMERG "emergency line\n", "emergency line\n" },
		{ 0, false, KERN_EMERG "emergency line\n", nullptr },
	};
	console_fixture f;
	recorder r;
	r.init("rec", 0, -1, false, false);
	register_console(&r.con);
	for (const auto &c : cases) {
		// The fixture restores console_loglevel at its end but does not set it at the start, so
		// each case sets its own.
		console_loglevel = c.loglevel;
		ignore_loglevel = c.ignore;
		r.clear();
		u64 seq = console_seq;
		// The level prefix arrives through the argument, so it has to be recognised in the
		// formatted text and not in the format string.
		printk("%s", c.msg);
		/* Printed or not, the record is consumed. */
		KT_EXPECT_EQ(console_seq, seq + 1);
		KT_EXPECT_STREQ(r.text, c.printed ? c.printed : "");
		console_loglevel = 7;
		ignore_loglevel = false;
		if (ktest_current.failed) {
			printk(KERN_ERR "  in case level %d ignore %d: %s", c.loglevel, c.ignore, c.msg);
			return;
		}
	}
	unregister_console(&r.con);
}

KTEST(kernel_console, records_wait_for_the_console_lock)
{
	console_fixture f;
	recorder r;
	r.init("rec", 0, -1, false, false);
	register_console(&r.con);

	r.clear();
	console_lock();
	KT_EXPECT_TRUE(is_console_locked());
	KT_EXPECT_EQ(console_trylock(), 0);
	printk("while locked\n");
	KT_EXPECT_EQ(r.len, 0u);
	// The message was only stored while the lock was held; releasing the lock prints what has
	// gathered.
	console_unlock();
	KT_EXPECT_FALSE(is_console_locked());
	KT_EXPECT_STREQ(r.text, "while locked\n");

	/* A stopped console misses what is printed meanwhile. */
	console_stop(&r.con);
	r.clear();
	printk("while stopped\n");
	// Stopping does not hold records back: the print loop has already passed "while stopped", so
	// starting the console again does not bring it.
	console_start(&r.con);
	printk("after\n");
	KT_EXPECT_STREQ(r.text, "after\n");

	/* Suspended consoles print everything when they resume. */
	r.clear();
	suspend_console();
	KT_EXPECT_STREQ(r.text, "Suspending console(s) (use no_console_suspend to debug)\n");
	r.clear();
	printk("while suspended\n");
	KT_EXPECT_EQ(r.len, 0u);
	// The test does not hold the lock here, yet trylock refuses for as long as the consoles are
	// suspended.
	KT_EXPECT_EQ(console_trylock(), 0);
	resume_console();
	KT_EXPECT_STREQ(r.text, "while suspended\n");
	unregister_console(&r.con);
}

KTEST(kernel_console, time_stamps_lead_every_line_when_asked_for)
{
	console_fixture f;
	recorder r;
	r.init("rec", 0, -1, false, false);
	register_console(&r.con);
	r.clear();
	printk_time = true;
	printk("one\ntwo\n");
	// The fixture does not save printk_time, so it is reset by hand, and before the assertion
	// below can end the test.
	printk_time = false;
	/* "[%5lu.%06lu] " before each line: 15 characters. */
	KT_ASSERT_EQ(r.len, 2 * (15 + 4));
	// The first line takes 15 + 4 = 19 characters, so the second starts at 19 and its text at 34.
	// Within a stamp the padded seconds fill 1 to 5 and the microseconds 7 to 12; seconds of more
	// than five digits would shift everything after them.
	const char *lines[] = { r.text, r.text + 19 };
	for (const char *line : lines) {
		KT_EXPECT_EQ(line[0], '[');
		KT_EXPECT_EQ(line[6], '.');
		KT_EXPECT_EQ(line[13], ']');
		KT_EXPECT_EQ(line[14], ' ');
	}
	KT_EXPECT_MEMEQ(r.text + 15, "one\n", 4);
	KT_EXPECT_MEMEQ(r.text + 34, "two\n", 4);
	unregister_console(&r.con);
}

namespace {
long lock_and_print(void *)
{
	console_lock();
	printk("from the thread\n");
	console_unlock();
	return 0;
}
} // namespace

KTEST(kernel_console, a_task_wanting_the_held_console_lock_sleeps_until_it_is_released)
{
	console_fixture f;
	recorder r;
	r.init("rec", 0, -1, false, false);
	register_console(&r.con);
	r.clear();
	// Taken before the thread is spawned, so that its own console_lock finds the lock held and has
	// to sleep.
	console_lock();
	sleept::thread *t = sleept::spawn(lock_and_print);
	KT_EXPECT_FALSE(t->done);
	KT_EXPECT_EQ(t->task->state, TASK_UNINTERRUPTIBLE);
	KT_EXPECT_EQ(r.len, 0u);
	console_unlock();
	sleept::settle();
	KT_EXPECT_TRUE(t->done);
	KT_EXPECT_STREQ(r.text, "from the thread\n");
	// The semaphore is back at its free count with no waiter left, so the hand-over neither lost
	// nor doubled a release.
	KT_EXPECT_EQ(console_sem.count, 1u);
	KT_EXPECT_TRUE(list_empty(&console_sem.wait_list));
	unregister_console(&r.con);
}

/* A console driver in a module registers itself, and a display back end holds the console lock around its work. */
KTEST(kernel_console, the_console_calls_are_exported)
{
	static const offered_symbol calls[] = {
		OFFERED(console_lock),	   OFFERED(console_unlock),	OFFERED(console_trylock),
		OFFERED(is_console_locked), OFFERED(register_console),	OFFERED(unregister_console),
		OFFERED(console_conditional_schedule), OFFERED(console_start), OFFERED(console_stop),
	};
	KT_EXPECT_STREQ(not_exported(calls, ARRAY_SIZE(calls)), "");
}
