/*
 * The system files of /proc read through a mount from process 1: their
 * exact texts where nothing changes them between the read and the check,
 * their layouts where counters move, and the files whose text does not
 * fit the first buffer.
 */
#include <qarno/cdev.h>
#include <qarno/console.h>
#include <qarno/init.h>
#include <qarno/interrupt.h>
#include <qarno/irq.h>
#include <qarno/irqdesc.h>
#include <qarno/irqflags.h>
#include <qarno/kdev_t.h>
#include <qarno/kernel_stat.h>
#include <qarno/ktest.h>
#include <qarno/mm.h>
#include <qarno/pid.h>
#include <qarno/sched.h>
#include <qarno/signal.h>
#include <qarno/stat.h>
#include <qarno/syscalls.h>
#include <qarno/timekeeping.h>
#include <qarno/vmalloc.h>
#include <asm/board.h>
#include <asm/irq.h>
#include <asm/cpu-info.h>
#include <compile.h>
#include "proc_fixture.h"
#include "tests/fs/seq_text.h"
#include "tests/ktest/grace_period.h"

using namespace proct;

namespace {

// Static because 16 KiB each is too much for a kernel stack, and shared by the tests below. Each
// test fills them again before comparing, and one borrows want as a line buffer.
char text[16384];
char want[16384];

/* The number of times c occurs in s. */
unsigned count_of(const char *s, char c)
{
	unsigned n = 0;
	for (; *s; s++)
		n += *s == c;
	return n;
}

/* The line of text that starts with prefix (up to its newline, NUL-terminated in line), or null. */
const char *line_of(const char *s, const char *prefix, char *line, size_t size)
{
	// The prefix is compared just at the start of a line, so "cpu " finds the total line and not
	// "cpu0". The returned pointer is the caller's buffer.
	size_t len = strlen(prefix);
	for (const char *p = s; *p;) {
		const char *end = strchr(p, '\n');
		// A last line without a newline is measured to the end of the text, and the step below
		// then lands on the terminator and ends the loop.
		size_t n = end ? size_t(end - p) : strlen(p);
		if (!strncmp(p, prefix, len)) {
			// A line longer than the buffer is cut to size - 1 characters, so callers comparing
			// long lines need to pass enough room.
			size_t c = n < size - 1 ? n : size - 1;
			memcpy(line, p, c);
			line[c] = 0;
			return line;
		}
		p += n + (end ? 1 : 0);
	}
	return nullptr;
}

} // namespace

KTEST_AT(KT_STAGE_MOUNTS, fs_proc_sysinfo, every_file_is_a_read_only_file)
{
	mounted m;
	KT_ASSERT_EQ(m.err, 0l);
	static const char *const names[] = { "/proc/cmdline", "/proc/consoles", "/proc/cpuinfo", "/proc/devices",
					     "/proc/interrupts", "/proc/loadavg", "/proc/meminfo", "/proc/stat",
					     "/proc/uptime", "/proc/version", "/proc/softirqs" };
	for (const char *name : names) {
		kstat st;
		KT_EXPECT_EQ(vfs_stat(name, &st), 0);
		KT_EXPECT_EQ(st.mode, unsigned(S_IFREG | 0444));
	}
}

KTEST_AT(KT_STAGE_MOUNTS, fs_proc_sysinfo, fixed_texts_are_exact_in_small_reads)
{
	mounted m;
	KT_ASSERT_EQ(m.err, 0l);
	snprintf(want, sizeof(want), "%s\n", saved_command_line);
	// The small, uneven read size makes reads end in the middle of the text, so the pieces have to
	// join without a lost or repeated byte.
	KT_EXPECT_EQ(read_file("/proc/cmdline", text, sizeof(text), 7), long(strlen(want)));
	KT_EXPECT_STREQ(text, want);

	read_file("/proc/version", text, sizeof(text), 10);
	KT_EXPECT_STREQ(text, "Qarno version 3.9.6 (" QARNO_COMPILE_BY "@" QARNO_COMPILE_HOST ") (" QARNO_COMPILER
			      " ) #1 Thu Sep 4 14:20:49 UTC 2014\n");
	KT_EXPECT_STREQ(QARNO_COMPILE_BY, "Tembrix");

	/* The architecture's records, one per processor, whole. */
	static char cpu[2048];
	read_file("/proc/cpuinfo", text, sizeof(text), 33);
	// The expected text comes from running the same sequence operations directly, so this compares
	// the path through the file, not the wording. The wording is checked by the literals that
	// follow.
	KT_EXPECT_STREQ(text, seq_text(cpuinfo_op, cpu));
	snprintf(want, sizeof(want), "system type\t\t: %s\nprocessor\t\t: 0\n", get_system_type());
	KT_EXPECT_MEMEQ(text, want, strlen(want));
	// The record ends with an empty line, hence two newlines in a row.
	KT_EXPECT_STREQ(text + strlen(text) - 2, "\n\n");
	/* The product board's probe, whole. */
	if (!strcmp(get_system_type(), "BCM7325B0 STB platform"))
		KT_EXPECT_STREQ(text, "system type\t\t: BCM7325B0 STB platform\n"
				      "processor\t\t: 0\n"
				      "cpu model\t\t: Brcm4380 V0.0  FPU V0.0\n"
				      "BogoMIPS\t\t: 399.36\n"
				      "cpu MHz\t\t\t: 400.000\n"
				      "wait instruction\t: yes\n"
				      "microsecond timers\t: yes\n"
				      "tlb_entries\t\t: 64\n"
				      "extra interrupt vector\t: yes\n"
				      "hardware watchpoint\t: yes, count: 8, address/irw mask: [0x0ff8, 0x0ff8, 0x0ff8, 0x0ff8]\n"
				      "isa\t\t\t: mips1 mips2 mips32r1 mips32r2\n"
				      "ASEs implemented\t: mips16 dsp mt\n"
				      "shadow register sets\t: 16\n"
				      "kscratch registers\t: 0\n"
				      "core\t\t\t: 0\n"
				      "VCED exceptions\t\t: not available\n"
				      "VCEI exceptions\t\t: not available\n\n");
	else
		KT_EXPECT_STREQ(get_system_type(), "MIPS Malta");

	read_file("/proc/softirqs", text, sizeof(text), 9);
	// The names are right-aligned in 12 columns and the counts in 10. The counters are read after
	// the file, so the match relies on none of them moving in between.
	snprintf(want, sizeof(want),
		 "                    CPU0       \n"
		 "          HI: %10u\n       TIMER: %10u\n      NET_TX: %10u\n      NET_RX: %10u\n"
		 "       BLOCK: %10u\nBLOCK_IOPOLL: %10u\n     TASKLET: %10u\n       SCHED: %10u\n"
		 "     HRTIMER: %10u\n         RCU: %10u\n",
		 kstat_softirqs_cpu(0, 0), kstat_softirqs_cpu(1, 0), kstat_softirqs_cpu(2, 0), kstat_softirqs_cpu(3, 0),
		 kstat_softirqs_cpu(4, 0), kstat_softirqs_cpu(5, 0), kstat_softirqs_cpu(6, 0), kstat_softirqs_cpu(7, 0),
		 kstat_softirqs_cpu(8, 0), kstat_softirqs_cpu(9, 0));
	KT_EXPECT_STREQ(text, want);
}

KTEST_AT(KT_STAGE_MOUNTS, fs_proc_sysinfo, consoles_pad_the_name_to_column_21)
{
	mounted m;
	KT_ASSERT_EQ(m.err, 0l);
	/* Consoles the log never reaches (not enabled), linked in after the preferred one for the read. */
	static console longname = { "abcdefghijklmno", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
				    CONSOLE_BRL | CONSOLE_REPLAY, 12345, 0, nullptr, nullptr };
	// It has a read and an unblank function but no write, which gives "R-U"; the console above has
	// none of them and shows "---".
	static console reader = { "rd", nullptr, [](console *, char *, unsigned) { return 0; }, nullptr, [] {},
				  nullptr, nullptr, CONSOLE_BOOT | CONSOLE_ANYTIME, 7, 0, nullptr, nullptr };
	console_lock();
	console *head = console_drivers;
	KT_ASSERT_NOT_NULL(head);
	// The two new consoles are chained to the rest before head points at them, so the list is
	// whole at each step. Both are static, as the list refers to them during the read.
	reader.next = head->next;
	longname.next = &reader;
	head->next = &longname;
	console_unlock();
	long n = read_file("/proc/consoles", text, sizeof(text), 11);
	console_lock();
	// Unlinks both at once by pointing past the second. This comes before the checks, so a failed
	// one does not leave them in the list.
	head->next = reader.next;
	console_unlock();
	KT_EXPECT_EQ(n, long(strlen(text)));
	/* ttyS0 then 16 blanks: the operation letters start at column 22; 20 characters or more get one blank. */
	KT_EXPECT_STREQ(text, "ttyS0                -W- (EC   a)    4:64\n"
			      "abcdefghijklmno12345 --- (   pb )\n"
			      "rd7                  R-U (  B  a)\n");
}

KTEST_AT(KT_STAGE_MOUNTS, fs_proc_sysinfo, devices_lists_character_slots_then_the_block_heading)
{
	mounted m;
	KT_ASSERT_EQ(m.err, 0l);
	/* Major 300 is in slot 45, so it comes before 240 and 250. */
	KT_ASSERT_EQ(register_chrdev_region(MKDEV(250, 0), 2, "qtest"), 0);
	KT_ASSERT_EQ(register_chrdev_region(MKDEV(300, 0), 1, "qbig"), 0);
	KT_ASSERT_EQ(register_chrdev_region(MKDEV(240, 0), 1, "qlow"), 0);
	long n = read_file("/proc/devices", text, sizeof(text), 13);
	// The regions are given back before anything is checked, so a failed assertion does not leave
	// them registered.
	unregister_chrdev_region(MKDEV(250, 0), 2);
	unregister_chrdev_region(MKDEV(300, 0), 1);
	unregister_chrdev_region(MKDEV(240, 0), 1);
	KT_ASSERT_GT(n, 0l);
	// The start and the end are fixed text; the lines between them depend on what else is
	// registered, so those are searched and not compared whole.
	static const char head[] = "Character devices:\n  1 mem\n  4 /dev/vc/0\n  4 tty\n  4 ttyS\n", tail[] = "\n\nBlock devices:\n259 blkext\n  7 loop\n  8 sd\n 11 sr\n 31 mtdblock\n 65 sd\n 66 sd\n 67 sd\n 68 sd\n 69 sd\n 70 sd\n 71 sd\n128 sd\n129 sd\n130 sd\n131 sd\n132 sd\n133 sd\n134 sd\n135 sd\n";
	KT_EXPECT_MEMEQ(text, head, strlen(head));
	KT_EXPECT_STREQ(text + n - strlen(tail), tail);
	// The newline in front of each needle ties the match to the start of a line, so a number
	// inside another line does not count.
	const char *big = strstr(text, "\n300 qbig\n"), *low = strstr(text, "\n240 qlow\n"), *t = strstr(text, "\n250 qtest\n");
	KT_EXPECT_NOT_NULL(big);
	KT_EXPECT_NOT_NULL(low);
	KT_EXPECT_NOT_NULL(t);
	// Position in the text is the order of listing. The pointers are tested again because the
	// expectations above do not stop the test.
	KT_EXPECT_TRUE(big && low && t && big < low && low < t);
	read_file("/proc/devices", text, sizeof(text));
	KT_EXPECT_NULL(strstr(text, "qtest"));
}

KTEST_AT(KT_STAGE_MOUNTS, fs_proc_sysinfo, loadavg_and_uptime_formats)
{
	mounted m;
	KT_ASSERT_EQ(m.err, 0l);
	read_file("/proc/loadavg", text, sizeof(text));
	/* No load sample is due this early; the fraction keeps its two digits. */
	snprintf(want, sizeof(want), "0.00 0.00 0.00 %lu/%d %d\n", nr_running(), nr_threads,
		 task_active_pid_ns(current)->last_pid);
	KT_EXPECT_STREQ(text, want);

	// The clock is read on both sides of the file, and the uptime may match either reading, so a
	// hundredth that turns over in between does no harm.
	timespec before, after;
	get_monotonic_boottime(&before);
	read_file("/proc/uptime", text, sizeof(text));
	get_monotonic_boottime(&after);
	char lo[32], hi[32];
	// Nanoseconds are cut, not rounded, to hundredths: 129999999 gives 12. The blank at the end
	// keeps the compared prefix to the whole number.
	snprintf(lo, sizeof(lo), "%lu.%02lu ", (unsigned long)before.tv_sec, (unsigned long)before.tv_nsec / 10000000);
	snprintf(hi, sizeof(hi), "%lu.%02lu ", (unsigned long)after.tv_sec, (unsigned long)after.tv_nsec / 10000000);
	KT_EXPECT_TRUE(!strncmp(text, lo, strlen(lo)) || !strncmp(text, hi, strlen(hi)));
	const char *idle = strchr(text, ' ');
	KT_ASSERT_NOT_NULL(idle);
	/* Idle ticks in hundredths of a second. */
	u64 idle_ticks = kcpustat.cpustat[CPUTIME_IDLE];
	// A tick is a millisecond here: 1234567 ticks are 1234 whole seconds, and 567 / 10 gives 56,
	// so the text is "1234.56".
	snprintf(want, sizeof(want), " %llu.%02llu\n", idle_ticks / 1000, idle_ticks % 1000 / 10);
	KT_EXPECT_STREQ(idle, want);
}

KTEST_AT(KT_STAGE_MOUNTS, fs_proc_sysinfo, meminfo_has_33_lines_in_kb)
{
	mounted m;
	KT_ASSERT_EQ(m.err, 0l);
	static const char *const labels[] = {
		"MemTotal:", "MemFree:", "Buffers:", "Cached:", "SwapCached:", "Active:", "Inactive:",
		"Active(anon):", "Inactive(anon):", "Active(file):", "Inactive(file):", "Unevictable:", "Mlocked:",
		"SwapTotal:", "SwapFree:", "Dirty:", "Writeback:", "AnonPages:", "Mapped:", "Shmem:", "Slab:",
		"SReclaimable:", "SUnreclaim:", "KernelStack:", "PageTables:", "NFS_Unstable:", "Bounce:",
		"WritebackTmp:", "CommitLimit:", "Committed_AS:", "VmallocTotal:", "VmallocUsed:", "VmallocChunk:",
	};
	long n = read_file("/proc/meminfo", text, sizeof(text), 50);
	// Every line is 16 + 8 + 4 = 28 bytes, so the length alone proves the number of lines and lets
	// the loop find line i at 28 * i.
	KT_ASSERT_EQ(n, long(33 * 28));
	for (unsigned i = 0; i < ARRAY_SIZE(labels); i++) {
		const char *line = text + 28 * i;
		/* The label padded to 16 columns, the value in 8, then " kB". */
		KT_EXPECT_MEMEQ(line, labels[i], strlen(labels[i]));
		for (size_t c = strlen(labels[i]); c < 16; c++)
			KT_EXPECT_EQ(line[c], ' ');
		KT_EXPECT_MEMEQ(line + 24, " kB\n", 4);
	}
	char line[64];
	// Pages are 4 KiB, so a page count times 4 is the figure in kB.
	snprintf(want, sizeof(want), "MemTotal:       %8lu kB", totalram_pages * 4);
	KT_EXPECT_STREQ(line_of(text, "MemTotal:", line, sizeof(line)), want);
	// The division comes before the factor 4, so the limit is cut to whole pages: 1001 pages at a
	// ratio of 50 give 500 pages and 2000 kB, not 2002.
	snprintf(want, sizeof(want), "CommitLimit:    %8lu kB", totalram_pages * unsigned(sysctl_overcommit_ratio) / 100 * 4);
	KT_EXPECT_STREQ(line_of(text, "CommitLimit:", line, sizeof(line)), want);
	// This is the span between the two bounds used in the vmalloc test below: 0xff1ed000 -
	// 0xc0000000 is 0x3f1ed000 bytes, or 1034164 kB.
	KT_EXPECT_STREQ(line_of(text, "VmallocTotal:", line, sizeof(line)), "VmallocTotal:    1034164 kB");
	KT_EXPECT_STREQ(line_of(text, "SwapTotal:", line, sizeof(line)), "SwapTotal:             0 kB");
}

namespace {

/* The kB figure of a /proc/meminfo line, or -1. */
long meminfo_kb(const char *label)
{
	// Static buffers keep this off the stack but make the function unfit for two callers at once.
	// Each call reads the file anew, so figures from separate calls are separate snapshots.
	static char info[2048], line[64];
	if (read_file("/proc/meminfo", info, sizeof(info)) <= 0 || !line_of(info, label, line, sizeof(line)))
		return -1;
	// The number starts after the label and its padding, and the conversion stops at the blank
	// before "kB".
	const char *v = line + strlen(label);
	while (*v == ' ')
		v++;
	return simple_strtol(v, nullptr, 10);
}

[[noreturn]] int ends_at_once(void *) { do_exit(0); }

} // namespace

/* Slab pages and kernel stacks are counted: the figures are live, and a task's stack comes and goes with it. */
KTEST_AT(KT_STAGE_MOUNTS, fs_proc_sysinfo, meminfo_counts_slab_pages_and_kernel_stacks)
{
	mounted m;
	KT_ASSERT_EQ(m.err, 0l);
	long slab = meminfo_kb("Slab:"), reclaimable = meminfo_kb("SReclaimable:"),
	     unreclaimable = meminfo_kb("SUnreclaim:");
	KT_EXPECT_GT(reclaimable, 0l);
	KT_EXPECT_GT(unreclaimable, 0l);
	// The three figures come from three reads, so the sum holds as long as no slab page comes or
	// goes between them.
	KT_EXPECT_EQ(slab, reclaimable + unreclaimable);

	long stacks = meminfo_kb("KernelStack:");
	KT_EXPECT_GT(stacks, 0l);
	// One kernel stack is 8 kB, so the total is a multiple of 8.
	KT_EXPECT_EQ(stacks % 8, 0l);
	// SIGCHLD as the exit signal makes the thread a child that the wait below can reap. Until then
	// its stack is counted, whether or not it has already ended.
	int pid = kernel_thread(ends_at_once, nullptr, SIGCHLD);
	KT_ASSERT_GT(pid, 0);
	KT_EXPECT_EQ(meminfo_kb("KernelStack:"), stacks + 8);
	KT_EXPECT_EQ(sys_wait4(pid, nullptr, 0, nullptr), (long)pid);
	/* Reaped, its record and stack go after a grace period: then every stack is a live task's. */
	grace_period();
	KT_EXPECT_EQ(meminfo_kb("KernelStack:"), long(nr_threads) * 8);
}

/* The mapping area's figures: its areas' bytes and the largest gap around them, as /proc/vmallocinfo lists them. */
KTEST_AT(KT_STAGE_MOUNTS, fs_proc_sysinfo, meminfo_sums_the_vmalloc_areas)
{
	mounted m;
	KT_ASSERT_EQ(m.err, 0l);
	void *area = vmalloc(64 * 1024);
	KT_ASSERT_NOT_NULL(area);
	long used = meminfo_kb("VmallocUsed:"), chunk = meminfo_kb("VmallocChunk:");
	// Static for its size; inside this test the name hides the fixture's list function.
	static char list[32768];
	KT_ASSERT_GT(read_file("/proc/vmallocinfo", list, sizeof(list)), 0l);
	// prev_end starts at the bottom of the mapping area, so the space in front of the first area
	// counts as a gap too.
	unsigned long sum = 0, prev_end = 0xc0000000, gap = 0;
	for (char *p = list; *p;) {
		char *end;
		// A line starts as 0xSTART-0xSTOP. p + 2 skips the first "0x", and end + 3 skips the "-0x"
		// in front of the second number.
		unsigned long start = simple_strtoul(p + 2, &end, 16), stop = simple_strtoul(end + 3, &end, 16);
		sum += stop - start;
		// The lines come in rising address order, so the space since the previous end is free. Out
		// of order, the unsigned difference would wrap to a huge gap.
		if (start - prev_end > gap)
			gap = start - prev_end;
		prev_end = stop;
		p = strchr(end, '\n');
		if (!p)
			break;
		p++;
	}
	// The space behind the last area, up to the top of the mapping area, can be the largest gap as
	// well.
	if (0xff1ed000 - prev_end > gap)
		gap = 0xff1ed000 - prev_end;
	// More than 64 because the guard page is counted with the area.
	KT_EXPECT_GT(used, 64l);
	KT_EXPECT_EQ(used, long(sum / 1024));
	KT_EXPECT_EQ(chunk, long(gap / 1024));
	vfree(area);
	/* The area and its guard page. */
	KT_EXPECT_EQ(meminfo_kb("VmallocUsed:"), used - 68);
}

KTEST_AT(KT_STAGE_MOUNTS, fs_proc_sysinfo, stat_lines_and_an_intr_line_longer_than_the_first_buffer)
{
	mounted m;
	KT_ASSERT_EQ(m.err, 0l);
	char line[64];
	read_file("/proc/stat", text, sizeof(text));
	/* The counters in clock ticks, in the order user, nice, system, idle, iowait, irq, softirq, steal, guest, guest_nice. */
	const u64 *t = kcpustat.cpustat;
	char times[96];
	// The counters are in milliseconds and the file gives hundredths of a second, hence the
	// division by 10. They are read after the file, so a tick that moves one across a multiple of
	// 10 would show.
	snprintf(times, sizeof(times), " %llu %llu %llu %llu %llu %llu %llu %llu %llu %llu", t[CPUTIME_USER] / 10,
		 t[CPUTIME_NICE] / 10, t[CPUTIME_SYSTEM] / 10, t[CPUTIME_IDLE] / 10, t[CPUTIME_IOWAIT] / 10,
		 t[CPUTIME_IRQ] / 10, t[CPUTIME_SOFTIRQ] / 10, t[CPUTIME_STEAL] / 10, t[CPUTIME_GUEST] / 10,
		 t[CPUTIME_GUEST_NICE] / 10);
	// times begins with a blank, so the total line has two blanks after "cpu" and the processor's
	// line has one.
	snprintf(want, sizeof(want), "cpu %s", times);
	KT_EXPECT_STREQ(line_of(text, "cpu ", line, sizeof(line)), want);
	snprintf(want, sizeof(want), "cpu0%s", times);
	KT_EXPECT_STREQ(line_of(text, "cpu0", line, sizeof(line)), want);
	KT_EXPECT_EQ(count_of(text, '\n'), 9u);
	static char intr[4096];
	KT_ASSERT_NOT_NULL(line_of(text, "intr ", intr, sizeof(intr)));
	KT_EXPECT_EQ(count_of(intr, ' '), nr_irqs + 1); /* the total, then one per number */
	timespec boot;
	getboottime(&boot);
	snprintf(want, sizeof(want), "btime %lu", (unsigned long)boot.tv_sec);
	KT_EXPECT_STREQ(line_of(text, "btime ", line, sizeof(line)), want);
	snprintf(want, sizeof(want), "processes %lu", total_forks);
	KT_EXPECT_STREQ(line_of(text, "processes ", line, sizeof(line)), want);
	KT_EXPECT_STREQ(line_of(text, "procs_blocked ", line, sizeof(line)), "procs_blocked 0");
	// want serves as the line buffer here, which is fine because its last expected text has
	// already been compared.
	char *sirq = const_cast<char *>(line_of(text, "softirq ", want, sizeof(want)));
	KT_ASSERT_NOT_NULL(sirq);
	// One blank before the total and one before each of the ten softirq counts.
	KT_EXPECT_EQ(count_of(sirq, ' '), 11u);

	/* Ten-digit counts on every line make the intr line alone 1400 bytes: the text still comes whole. */
	static u32 saved[NR_IRQS];
	unsigned lines = 0;
	{
		// With interrupts off no count can move between being saved and being overwritten.
		guard<irqsave> g;
		for (unsigned i = 0; i < nr_irqs; i++) {
			irq_desc *d = irq_to_desc(i);
			if (d && d->percpu_count) {
				saved[i] = *d->percpu_count;
				*d->percpu_count = 1000000000;
				lines++;
			}
		}
	}
	long n = read_file("/proc/stat", text, sizeof(text), 100);
	{
		guard<irqsave> g;
		for (unsigned i = 0; i < nr_irqs; i++) {
			irq_desc *d = irq_to_desc(i);
			// The difference is added instead of the saved value being stored, so interrupts taken
			// during the read are kept: saved 500 and a count now at 1000000003 give 503. The
			// unsigned arithmetic wraps to the right result when the difference is negative.
			if (d && d->percpu_count)
				*d->percpu_count += saved[i] - 1000000000;
		}
	}
	// Every number had a counter to overwrite; otherwise the total and the length expected below
	// would not follow.
	KT_EXPECT_EQ(lines, nr_irqs);
	KT_EXPECT_GT(n, 1408l);
	KT_ASSERT_NOT_NULL(line_of(text, "intr ", intr, sizeof(intr)));
	snprintf(want, sizeof(want), "intr %llu", 1000000000ull * lines);
	KT_EXPECT_MEMEQ(intr, want, strlen(want));
	// Each count takes a blank and ten digits, 11 bytes in all, after the total.
	KT_EXPECT_EQ(strlen(intr), strlen(want) + 11 * size_t(nr_irqs));
	// The softirq line comes after the long one, so finding it shows that the text was not cut off
	// there.
	KT_EXPECT_NOT_NULL(line_of(text, "softirq ", line, sizeof(line)));
}

KTEST_AT(KT_STAGE_MOUNTS, fs_proc_sysinfo, interrupts_rows_for_lines_in_use_and_the_error_line)
{
	mounted m;
	KT_ASSERT_EQ(m.err, 0l);
	read_file("/proc/interrupts", text, sizeof(text), 17);
	static const char head[] = "           CPU0       \n";
	KT_EXPECT_MEMEQ(text, head, strlen(head));
	char line[128];
	unsigned rows = 0;
	for (unsigned i = 0; i < nr_irqs; i++) {
		irq_desc *d = irq_to_desc(i);
		// The same condition decides whether a number gets a row: it has a handler, or it has
		// counted something. An unused number that never fired is left out.
		if (!d->action && !kstat_irqs(i))
			continue;
		rows++;
		// Other rows are counted but not compared; the timer's row is checked in full, including
		// the name of its chip.
		if (!d->action || strcmp(d->action->name, "timer"))
			continue;
		char prefix[8], row[128];
		snprintf(prefix, sizeof(prefix), "%3u: ", i);
		snprintf(row, sizeof(row), "%3u: %10u  %8s  timer", i, kstat_irqs(i), d->irq_data.chip->name);
		KT_EXPECT_STREQ(line_of(text, prefix, line, sizeof(line)), row);
	}
	// The 2 are the processor heading and the error line.
	KT_EXPECT_EQ(count_of(text, '\n'), rows + 2);
	snprintf(want, sizeof(want), "ERR: %10u\n", irq_err_count);
	// Comparing from the end of the text also proves that the error line is the last one.
	KT_EXPECT_STREQ(text + strlen(text) - strlen(want), want);
}
