/*
 * The kernel log ring: level markers, the continuation of one task's line
 * against another's, the wrap that drops the oldest records, rendering
 * with and without time stamps, recursion, the boot-time buffer (from the
 * boot allocator, or early from the memory blocks) and the timed rate limit.
 */
#include <qarno/bug.h>
#include <qarno/jiffies.h>
#include <qarno/kernel.h>
#include <qarno/ktest.h>
#include <qarno/printk.h>
#include <qarno/sched.h>
#include <qarno/string.h>
#include "kernel/printk-internal.h"
#include "console_fixture.h"
#include "tests/ktest/exported.h"
#include "tests/mm/bootmem_fixture.h"
#include "tests/mm/memblock_fixture.h"

namespace {

/* The record with sequence number seq, or null when it is gone or not yet stored. */
const log_record *record_at(u64 seq)
{
	if (seq < log_first_seq || seq >= log_next_seq)
		return nullptr;
	u32 idx = log_first_idx;
	for (u64 s = log_first_seq; s < seq; s++)
		idx = log_next(idx);
	return log_from_idx(idx);
}

bool text_is(const log_record *msg, const char *text, size_t len)
{
	return msg && msg->text_len == len && memcmp(log_text(msg), text, len) == 0;
}

/* A record outside the ring, for rendering. */
struct alignas(8) loose_record {
	log_record h;
	char text[48];

	loose_record(const char *s, u8 flags, u8 level = 6, u8 facility = 0, u64 ts = 0)
	{
		memset(this, 0, sizeof(*this));
		h.text_len = (u16)strlen(s);
		memcpy(text, s, h.text_len);
		h.flags = flags & 0x1f;
		h.level = level & 7;
		h.facility = facility;
		h.ts_nsec = ts;
		h.len = (u16)sizeof(*this);
	}
};

struct task_struct *const OTHER_TASK = reinterpret_cast<task_struct *>(0x80001000);

} // namespace

KTEST(kernel_printk, the_boot_option_asks_for_a_larger_power_of_two)
{
	static const struct {
		const char *value;
		unsigned long want;
	} cases[] = {
		{ "20000", 32768 },
		{ "8K", 0 },
		{ "16K", 0 },
		{ "17K", 32768 },
		{ "1M", 1048576 },
		{ "0", 0 },
	};
	for (const auto &c : cases) {
		char value[16];
		strlcpy(value, c.value, sizeof(value));
		new_log_buf_len = 0;
		KT_EXPECT_EQ(log_buf_len_setup(value), 0);
		KT_EXPECT_EQ(new_log_buf_len, c.want);
	}
	new_log_buf_len = 0;
}

/* Before any other test of the suite fills the ring: at start-up it has not wrapped yet. */
KTEST(kernel_printk, the_log_moves_to_a_larger_buffer_whole)
{
	settle_log();
	KT_ASSERT_LT(log_first_idx, log_next_idx);
	u64 first = log_first_seq, next = log_next_seq;
	u32 next_idx = log_next_idx;
	static char oldest[LOG_LINE_MAX];
	const log_record *msg = log_from_idx(log_first_idx);
	size_t oldest_len = min((size_t)msg->text_len, sizeof(oldest));
	memcpy(oldest, log_text(msg), oldest_len);

	new_log_buf_len = 32768;
	size_t mark = log_next_seq;
	{
		scratch_bootmem start_up;
		setup_log_buf(0);
	}
	KT_EXPECT_EQ(log_buf_len, 32768u);
	KT_EXPECT_NE(log_buf, __log_buf);
	KT_EXPECT_EQ(new_log_buf_len, 0u);
	KT_EXPECT_EQ(log_first_seq, first);
	KT_EXPECT_EQ(log_next_seq, next + 2);
	KT_EXPECT_TRUE(text_is(log_from_idx(log_first_idx), oldest, oldest_len));

	char line[64];
	snprintf(line, sizeof(line), "early log buf free: %u(%u%%)", (unsigned)(16384 - next_idx),
		 (unsigned)((16384 - next_idx) * 100 / 16384));
	KT_EXPECT_TRUE(text_is(record_at(mark), "log_buf_len: 32768", 18));
	KT_EXPECT_TRUE(text_is(record_at(mark + 1), line, strlen(line)));

	/* Without a request nothing moves. */
	char *now = log_buf;
	setup_log_buf(0);
	KT_EXPECT_EQ(log_buf, now);
}

KTEST(kernel_printk, a_buffer_that_cannot_be_had_keeps_the_ring)
{
	settle_log();
	char *ring = log_buf;
	u32 len = log_buf_len;
	u64 seq = log_next_seq;
	new_log_buf_len = 1ul << 30; /* more than the board's memory */
	{
		scratch_bootmem start_up;
		setup_log_buf(0);
	}
	KT_EXPECT_EQ(log_buf, ring);
	KT_EXPECT_EQ(log_buf_len, len);
	const log_record *msg = record_at(seq);
	KT_EXPECT_TRUE(text_is(msg, "log_buf_len: 1073741824 bytes not available", 43));
	KT_EXPECT_EQ(msg ? msg->level : 0, 3);
	new_log_buf_len = 0;
}

/* A suite of its own: the ring must still be the static one. */
KTEST(kernel_printk_early, an_early_buffer_comes_from_the_memory_blocks)
{
	alignas(PAGE_SIZE) static u8 area[40960];
	settle_log();
	char *ring = log_buf;
	{
		/* 16 KB of memory blocks cannot hold 32 KB: the ring stays. */
		fresh_memblock blocks;
		memblock_add(__pa(area), 16384);
		u64 seq = log_next_seq;
		new_log_buf_len = 32768;
		setup_log_buf(1);
		KT_EXPECT_EQ(log_buf, ring);
		KT_EXPECT_EQ(log_buf_len, 16384u);
		KT_EXPECT_TRUE(text_is(record_at(seq), "log_buf_len: 32768 bytes not available", 38));
		KT_EXPECT_EQ(memblock.reserved.total_size, 0u);
	}
	fresh_memblock blocks;
	memblock_add(__pa(area), sizeof(area));
	new_log_buf_len = 32768;
	setup_log_buf(1);
	KT_EXPECT_EQ(log_buf_len, 32768u);
	KT_EXPECT_EQ(new_log_buf_len, 0u);
	KT_EXPECT_GE((u8 *)log_buf, area);
	KT_EXPECT_LE((u8 *)log_buf + 32768, area + sizeof(area));
	KT_EXPECT_EQ((unsigned long)log_buf % PAGE_SIZE, 0u);
	/* The buffer is the memory blocks' for good: reserved, so no later allocator hands it out. */
	KT_EXPECT_EQ(memblock.reserved.cnt, 1u);
	KT_EXPECT_EQ(memblock.reserved.regions[0].base, __pa(log_buf));
	KT_EXPECT_EQ(memblock.reserved.regions[0].size, 32768u);
}

KTEST(kernel_printk, level_markers_set_the_level_and_are_dropped)
{
	static const struct {
		int facility, level;
		const char *dict;
		size_t dictlen;
		const char *in;
		const char *text; /* stored */
		size_t text_len;
		int want_level;
		u8 want_flags;
	} cases[] = {
		{ 0, -1, nullptr, 0, "\0013hello\n", "hello", 5, 3, REC_PREFIX | REC_NEWLINE },
		{ 0, -1, nullptr, 0, "\001dhello\n", "hello", 5, 4, REC_PREFIX | REC_NEWLINE },
		{ 0, -1, nullptr, 0, "\001xhello\n", "\001xhello", 7, 4, REC_NEWLINE },
		{ 0, -1, nullptr, 0, "plain\n", "plain", 5, 4, REC_NEWLINE },
		{ 0, -1, nullptr, 0, "\0017\n", "", 0, 7, REC_PREFIX | REC_NEWLINE },
		{ 0, 2, nullptr, 0, "\0016given\n", "given", 5, 2, REC_PREFIX | REC_NEWLINE },
		{ 1, 5, nullptr, 0, "\0013user\n", "\0013user", 6, 5, REC_NEWLINE },
		{ 0, 6, "A=1\0B=2", 7, "dev", "dev", 3, 6, REC_PREFIX | REC_NEWLINE },
	};
	settle_log();
	for (const auto &c : cases) {
		u64 seq = log_next_seq;
		int n = printk_emit(c.facility, c.level, c.dict, c.dictlen, "%s", c.in);
		KT_EXPECT_EQ(n, (int)c.text_len);
		KT_EXPECT_EQ(log_next_seq, seq + 1);
		const log_record *msg = record_at(seq);
		KT_ASSERT_NOT_NULL(msg);
		KT_EXPECT_TRUE(text_is(msg, c.text, c.text_len));
		KT_EXPECT_EQ(msg->level, c.want_level);
		KT_EXPECT_EQ(msg->flags, c.want_flags);
		KT_EXPECT_EQ(msg->facility, c.facility);
		KT_EXPECT_EQ(msg->dict_len, c.dictlen);
		if (c.dict)
			KT_EXPECT_MEMEQ(log_dict(msg), c.dict, c.dictlen);
		KT_EXPECT_EQ(msg->len % 8, 0u);
		KT_EXPECT_EQ(msg->len, (16 + c.text_len + c.dictlen + 7) & ~7u);
		if (ktest_current.failed) {
			printk(KERN_ERR "  in case \"%s\"\n", c.text);
			return;
		}
	}
}

KTEST(kernel_printk, fragments_of_one_task_join_into_one_record)
{
	console_fixture f;
	recorder r;
	r.init("rec", 0, -1, false, false);
	register_console(&r.con);
	r.clear();

	u64 seq = log_next_seq;
	printk("a");
	KT_EXPECT_EQ(log_next_seq, seq); /* waits in the continuation buffer */
	KT_EXPECT_STREQ(r.text, "a");    /* but the console shows it at once */
	console_lock();
	printk("b\n");
	KT_ASSERT_EQ(log_next_seq, seq + 1);
	const log_record *msg = record_at(seq);
	KT_EXPECT_TRUE(text_is(msg, "ab", 2));
	KT_EXPECT_EQ(msg->flags, REC_NEWLINE | REC_NO_CONSOLE);
	console_unlock();
	/* The rest of the line, and the record is not printed twice. */
	KT_EXPECT_STREQ(r.text, "ab\n");
	KT_EXPECT_EQ(msg->flags, REC_NEWLINE);
	KT_EXPECT_EQ(cont.len, 0u);
	unregister_console(&r.con);
}

KTEST(kernel_printk, another_tasks_line_is_not_continued)
{
	settle_log();
	console_lock(); /* nothing printed: the flags stay as stored */
	u64 seq = log_next_seq;
	printk("a");
	cont.owner = OTHER_TASK; /* as if another task had begun the line */
	printk("b\n");
	KT_ASSERT_EQ(log_next_seq, seq + 1);
	KT_EXPECT_TRUE(text_is(record_at(seq), "b", 1));
	KT_EXPECT_EQ(record_at(seq)->flags, REC_NEWLINE);
	KT_EXPECT_EQ(cont.len, 1u);
	KT_EXPECT_EQ(cont.buf[0], 'a');

	/* A fragment of this task ends the other task's line. */
	printk("c");
	KT_ASSERT_EQ(log_next_seq, seq + 2);
	KT_EXPECT_TRUE(text_is(record_at(seq + 1), "a", 1));
	KT_EXPECT_EQ(record_at(seq + 1)->flags, REC_NEWLINE);
	KT_EXPECT_EQ(cont.len, 1u);
	KT_EXPECT_EQ(cont.buf[0], 'c');
	KT_EXPECT_EQ(cont.owner, get_current());
	/* Its own line's end joins it; nothing of it reached a console. */
	printk("d\n");
	KT_ASSERT_EQ(log_next_seq, seq + 3);
	KT_EXPECT_TRUE(text_is(record_at(seq + 2), "cd", 2));
	KT_EXPECT_EQ(record_at(seq + 2)->flags, REC_NEWLINE);
	KT_EXPECT_EQ(cont.len, 0u);
	console_unlock();
	settle_log();
}

KTEST(kernel_printk, a_level_marker_ends_the_line_before_it)
{
	static const struct {
		const char *second;
		const char *first_text, *second_text; /* records: the fragment, then the marked message */
		u8 second_flags;
		bool second_waits; /* still in the continuation buffer */
	} cases[] = {
		{ KERN_INFO "b\n", "a", "b", REC_PREFIX | REC_NEWLINE, false },
		{ KERN_INFO "b", "a", "b", 0, true },
	};
	for (const auto &c : cases) {
		settle_log();
		console_lock();
		u64 seq = log_next_seq;
		printk("a");
		printk("%s", c.second);
		KT_EXPECT_TRUE(text_is(record_at(seq), c.first_text, 1));
		KT_EXPECT_EQ(record_at(seq)->flags, REC_NEWLINE);
		if (c.second_waits) {
			KT_EXPECT_EQ(log_next_seq, seq + 1);
			KT_EXPECT_EQ(cont.len, 1u);
			KT_EXPECT_EQ(cont.level, 6);
		} else {
			KT_EXPECT_EQ(log_next_seq, seq + 2);
			KT_EXPECT_TRUE(text_is(record_at(seq + 1), c.second_text, 1));
			KT_EXPECT_EQ(record_at(seq + 1)->flags, c.second_flags);
		}
		console_unlock();
	}
	settle_log();
}

KTEST(kernel_printk, a_full_continuation_buffer_is_flushed)
{
	static char big[800];
	settle_log();
	console_lock();

	/* 700 + 300 > 992: the buffer goes out, and the fragment is a record of its own. */
	u64 seq = log_next_seq;
	memset(big, 'x', 700);
	big[700] = 0;
	printk("%s", big);
	KT_EXPECT_EQ(log_next_seq, seq);
	memset(big, 'y', 300);
	big[300] = 0;
	printk("%s", big);
	KT_ASSERT_EQ(log_next_seq, seq + 2);
	KT_EXPECT_EQ(record_at(seq)->text_len, 700u);
	KT_EXPECT_EQ(record_at(seq)->flags, REC_CONT);
	KT_EXPECT_EQ(record_at(seq + 1)->text_len, 300u);
	KT_EXPECT_EQ(log_text(record_at(seq + 1))[0], 'y');
	KT_EXPECT_EQ(record_at(seq + 1)->flags, REC_CONT);
	KT_EXPECT_EQ(cont.len, 0u);

	/* 793 bytes stay; one more and the buffer flushes by itself. */
	memset(big, 'z', 793);
	big[793] = 0;
	printk("%s", big);
	KT_EXPECT_EQ(cont.len, 793u);
	KT_EXPECT_EQ(log_next_seq, seq + 2);
	printk("z");
	KT_ASSERT_EQ(log_next_seq, seq + 3);
	KT_EXPECT_EQ(record_at(seq + 2)->text_len, 794u);
	KT_EXPECT_EQ(record_at(seq + 2)->flags, REC_CONT);
	KT_EXPECT_EQ(cont.len, 0u);

	console_unlock();
}

KTEST(kernel_printk, a_full_ring_drops_whole_records_from_the_oldest_end)
{
	settle_log();
	console_lock();
	char text[40];
	u64 first = log_next_seq;
	/* Two wraps: a whole lap of ours has pushed out everything older; the second marker is intact. */
	u32 wrap_idx = 0;
	int wraps = 0;
	unsigned stored = 0;
	for (; wraps < 2 && stored < 5000; stored++) {
		u32 before = log_next_idx;
		int n = snprintf(text, sizeof(text), "record %u%.*s", stored, (int)(stored % 13), "-------------");
		log_store(0, 6, REC_NEWLINE, 1, nullptr, 0, text, (u16)n);
		if (log_next_idx < before) {
			wraps++;
			wrap_idx = before;
		}
	}
	bool wrapped = wraps == 2;
	KT_ASSERT_TRUE(wrapped);
	KT_EXPECT_GT(log_first_seq, first);
	KT_EXPECT_EQ(log_next_seq, first + stored);

	/* The wrap marker: a zero header where the record did not fit. */
	static const u8 zeros[16] = {};
	KT_EXPECT_MEMEQ(log_buf + wrap_idx, zeros, 16);
	KT_EXPECT_EQ(log_from_idx(wrap_idx), (const log_record *)log_buf);

	/* Every record left is whole, inside the ring, and they follow each other up to the write index. */
	u32 idx = log_first_idx;
	for (u64 seq = log_first_seq; seq < log_next_seq; seq++) {
		const log_record *msg = log_from_idx(idx);
		u32 at = (u32)((const char *)msg - log_buf);
		KT_EXPECT_LE(at + msg->len, log_buf_len);
		int n = snprintf(text, sizeof(text), "record %u%.*s", (unsigned)(seq - first),
				 (int)((seq - first) % 13), "-------------");
		if (!text_is(msg, text, n)) {
			KT_EXPECT_TRUE(text_is(msg, text, n));
			printk(KERN_ERR "  at sequence %u\n", (unsigned)(seq - first));
			break;
		}
		idx = log_next(idx);
	}
	KT_EXPECT_EQ(idx, log_next_idx);
	console_unlock();
}

KTEST(kernel_printk, records_render_with_and_without_time_stamps)
{
	constexpr u64 T = 1500000000ull; /* 1.5 s */
	static const struct {
		const char *text;
		u8 flags, prev, level, facility;
		bool time, syslog;
		const char *want;
	} cases[] = {
		{ "hello", REC_NEWLINE, 0, 6, 0, false, false, "hello\n" },
		{ "hello", REC_NEWLINE, 0, 6, 0, true, false, "[    1.500000] hello\n" },
		{ "a\nb", REC_NEWLINE, 0, 6, 0, true, false, "[    1.500000] a\n[    1.500000] b\n" },
		{ "hello", REC_NEWLINE, 0, 3, 0, false, true, "<3>hello\n" },
		{ "hello", REC_NEWLINE, 0, 6, 1, true, true, "<14>[    1.500000] hello\n" },
		/* A fragment continued from an unfinished fragment: no prefix, no newline. */
		{ "frag", REC_CONT, REC_CONT, 6, 0, true, false, "frag" },
		/* A fragment that begins a line: the prefix, still no newline. */
		{ "frag", REC_CONT, REC_NEWLINE, 6, 0, true, false, "[    1.500000] frag" },
		/* The end of a line whose beginning was a fragment. */
		{ "end", REC_NEWLINE, REC_CONT, 6, 0, true, false, "end\n" },
		{ "end", REC_NEWLINE | REC_PREFIX, REC_CONT, 6, 0, true, false, "[    1.500000] end\n" },
	};
	bool saved = printk_time;
	for (const auto &c : cases) {
		loose_record r(c.text, c.flags, c.level, c.facility, T);
		printk_time = c.time;
		char buf[128];
		memset(buf, 0, sizeof(buf));
		size_t n = msg_print_text(&r.h, c.prev, c.syslog, buf, sizeof(buf));
		size_t counted = msg_print_text(&r.h, c.prev, c.syslog, nullptr, 0);
		printk_time = saved;
		KT_EXPECT_STREQ(buf, c.want);
		KT_EXPECT_EQ(n, strlen(c.want));
		KT_EXPECT_EQ(counted, strlen(c.want));
		if (ktest_current.failed) {
			printk(KERN_ERR "  in case \"%s\"\n", c.want);
			return;
		}
	}
}

KTEST(kernel_printk, rendering_cuts_at_a_line_boundary)
{
	loose_record r("aaaa\nbbbb", REC_NEWLINE);
	char buf[16];
	memset(buf, '#', sizeof(buf));
	KT_EXPECT_EQ(msg_print_text(&r.h, 0, false, buf, 8), 5u);
	KT_EXPECT_MEMEQ(buf, "aaaa\n#", 6);
	/* Not even the first line fits: nothing. */
	KT_EXPECT_EQ(msg_print_text(&r.h, 0, false, buf, 5), 0u);

	/* Counting without a buffer: the time stamp as "[%5lu.000000] ", syslog prefixes by digits. */
	bool saved = printk_time;
	printk_time = true;
	loose_record wide("x", REC_NEWLINE, 7, 127, 123456ull * 1000000000ull);
	KT_EXPECT_EQ(msg_print_text(&wide.h, 0, true, nullptr, 0), strlen("<1023>[123456.000000] x\n"));
	printk_time = saved;
}

KTEST(kernel_printk, printk_inside_the_log_is_dropped_and_reported)
{
	settle_log();
	console_lock();
	u64 seq = log_next_seq;
	logbuf_cpu = 0; /* as if printk ran inside printk */
	KT_EXPECT_EQ(printk("inner\n"), 0);
	logbuf_cpu = NO_CPU;
	KT_EXPECT_EQ(log_next_seq, seq);

	KT_EXPECT_EQ(printk("next\n"), 29 + 4);
	KT_ASSERT_EQ(log_next_seq, seq + 2);
	const log_record *bug = record_at(seq);
	KT_EXPECT_TRUE(text_is(bug, "BUG: recent printk recursion!", 29));
	KT_EXPECT_EQ(bug->level, 2);
	KT_EXPECT_EQ(bug->flags, REC_PREFIX | REC_NEWLINE);
	KT_EXPECT_TRUE(text_is(record_at(seq + 1), "next", 4));

	/*
	 * During an oops the inner message is kept, and the console semaphore
	 * is reset: the first time even when jiffies, past their wrap, lie
	 * within 30 s of 0.
	 */
	u64 saved_jiffies = jiffies_64;
	jiffies_64 = 0x100000000ull + 100;
	oops_in_progress = 1;
	logbuf_cpu = 0;
	printk("crash\n");
	console_loglevel = 7; /* the lock reset switched lock debugging off, which raised it */
	KT_EXPECT_EQ(logbuf_cpu, NO_CPU);
	KT_EXPECT_TRUE(text_is(record_at(seq + 2), "crash", 5));
	KT_EXPECT_EQ(console_sem.count, 1u); /* the reset lock was taken and given back by the printing */

	/* Then at most one reset per 30 s: a held lock stays held within the window. */
	static const struct {
		unsigned long after; /* jiffies since the reset */
		unsigned count;      /* of the console semaphore after the message */
	} resets[] = { { 30000, 0 }, { 30001, 1 } };
	for (const auto &c : resets) {
		console_lock();
		jiffies_64 = 0x100000000ull + 100 + c.after;
		logbuf_cpu = 0;
		printk("crash again\n");
		KT_EXPECT_EQ(console_sem.count, c.count);
		console_sem.count = 0;
		console_unlock();
	}
	oops_in_progress = 0;
	jiffies_64 = saved_jiffies;
}

KTEST(kernel_printk, the_timed_rate_limit_waits_out_its_interval)
{
	unsigned long saved = jiffies;
	unsigned long last = 0;
	KT_EXPECT_TRUE(printk_timed_ratelimit(&last, 1000));
	KT_EXPECT_EQ(last, jiffies);
	KT_EXPECT_FALSE(printk_timed_ratelimit(&last, 1000));
	jiffies = jiffies + 1000;
	KT_EXPECT_FALSE(printk_timed_ratelimit(&last, 1000));
	jiffies = jiffies + 1;
	KT_EXPECT_TRUE(printk_timed_ratelimit(&last, 1000));
	KT_EXPECT_EQ(last, jiffies);
	jiffies = saved;
}

/* Drivers log with their own arguments, dictionaries and rate limits, warn, taint and panic. */
KTEST(kernel_printk, the_logging_calls_are_exported)
{
	static const offered_symbol calls[] = {
		OFFERED(printk), OFFERED(vprintk), OFFERED(printk_emit), OFFERED(__printk_ratelimit),
		OFFERED(printk_timed_ratelimit), OFFERED(panic), OFFERED(add_taint), OFFERED(test_taint),
		OFFERED(print_tainted), OFFERED(warn_slowpath_null), OFFERED(warn_slowpath_fmt),
		OFFERED(warn_slowpath_fmt_taint),
	};
	KT_EXPECT_STREQ(not_exported(calls, ARRAY_SIZE(calls)), "");
}
