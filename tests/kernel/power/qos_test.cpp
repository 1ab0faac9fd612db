/*
 * PM quality of service: class targets as requests come and go, the
 * notifier chain told once per change, misuse warnings, timed updates
 * that revert, and the misc devices' read and write formats.
 */
#include <qarno/errno.h>
#include <qarno/jiffies.h>
#include <qarno/miscdevice.h>
#include <qarno/notifier.h>
#include <qarno/pm_qos.h>
#include "tests/drivers/char/chardev_fixture.h"
#include <asm/processor.h>
#include "tests/kernel/settle.h"
#include "tests/ktest/log_text.h"
#include "tests/ktest/exported.h"

using namespace chardevt;

namespace {

// Drives the quality-of-service classes through real requests and compares the combined target
// after each step, mostly from tables whose rows depend on the rows before them. A recording
// callback on the notifier chain counts changes, while a polling helper lets time pass for the
// timed updates. The class targets are global and outlive a test, so the tests that add requests
// take them away again, and later checks rely on finding the defaults.
struct chain_seen {
	int calls;
	unsigned long last;
};
constinit chain_seen seen;

int note_target(notifier_block *, unsigned long value, void *)
{
	seen.calls++;
	seen.last = value;
	return NOTIFY_OK;
}

notifier_block watcher = { note_target, nullptr, 0 };

/* Interrupts on until cond holds or limit jiffies passed: the jiffies it took. */
template <typename F> unsigned long wait_for(F cond, unsigned long limit)
{
	// Running out of time is not reported separately, so callers check the condition again
	// afterwards. The subtraction is unsigned and stays right when jiffies wrap.
	unsigned long start = jiffies;
	local_irq_enable();
	while (!cond() && time_before(jiffies, start + limit)) {
		wait_instruction();
		// Lets threads woken by the tick run before cond is looked at again.
		sleept::settle();
	}
	local_irq_disable();
	return jiffies - start;
}

} // namespace

KTEST_AT(KT_STAGE_MOUNTS, kernel_power_qos, targets_follow_the_requests_and_each_change_is_told_once)
{
	KT_ASSERT_EQ(pm_qos_add_notifier(PM_QOS_NETWORK_LATENCY, &watcher), 0);
	// Static storage starts the requests zeroed, that is inactive, and keeps them alive while a
	// class may still refer to them.
	static struct pm_qos_request a, b, c, d;
	struct {
		struct pm_qos_request *req;
		int op; /* 0 add, 1 update, 2 remove */
		int value;
		int target;
		int calls; /* chain calls so far */
	} steps[] = {
		{ &a, 0, 20, 20, 1 },
		{ &b, 0, 50, 20, 1 },
		{ &b, 1, 50, 20, 1 },   /* to its own value: nothing happens */
		{ &b, 1, 10, 10, 2 },
		{ &b, 1, 50, 20, 3 },
		{ &a, 2, 0, 50, 4 },
		{ &b, 2, 0, 2000000000, 5 },
		{ &c, 0, PM_QOS_DEFAULT_VALUE, 2000000000, 5 },
		{ &c, 2, 0, 2000000000, 5 },
	};
	seen = {};
	// This class takes the lowest request: 20 and 50 give 20, so adding b tells nobody; b at 10
	// gives 10 and one call. With none left the target is the default 2000000000, and c asking for
	// the default changes nothing.
	for (auto &s : steps) {
		if (s.op == 0)
			pm_qos_add_request(s.req, PM_QOS_NETWORK_LATENCY, s.value);
		else if (s.op == 1)
			pm_qos_update_request(s.req, s.value);
		else
			pm_qos_remove_request(s.req);
		KT_EXPECT_EQ(pm_qos_request(PM_QOS_NETWORK_LATENCY), s.target);
		KT_EXPECT_EQ(seen.calls, s.calls);
		// On a row without a new call this still holds the value last told, which must equal the
		// unchanged target.
		KT_EXPECT_EQ((int)seen.last, s.calls ? s.target : 0);
	}
	KT_EXPECT_FALSE(pm_qos_request_active(&a));
	KT_EXPECT_EQ(pm_qos_remove_notifier(PM_QOS_NETWORK_LATENCY, &watcher), 0);

	/* The throughput class takes the highest request. */
	pm_qos_add_request(&c, PM_QOS_NETWORK_THROUGHPUT, 100);
	pm_qos_add_request(&d, PM_QOS_NETWORK_THROUGHPUT, 300);
	KT_EXPECT_EQ(pm_qos_request(PM_QOS_NETWORK_THROUGHPUT), 300);
	pm_qos_remove_request(&d);
	KT_EXPECT_EQ(pm_qos_request(PM_QOS_NETWORK_THROUGHPUT), 100);
	pm_qos_remove_request(&c);
	// Each class has its own target when empty: 0 here, 2000000000 for the latency class below.
	KT_EXPECT_EQ(pm_qos_request(PM_QOS_NETWORK_THROUGHPUT), 0);
	KT_EXPECT_EQ(pm_qos_request(PM_QOS_CPU_DMA_LATENCY), 2000000000);
}

KTEST_AT(KT_STAGE_MOUNTS, kernel_power_qos, misused_requests_only_warn)
{
	kt_expect_warning("kernel/power/qos.cpp");
	// Only r is ever added; idle stays unknown to the class throughout.
	static struct pm_qos_request r, idle;
	pm_qos_add_request(&r, PM_QOS_CPU_DMA_LATENCY, 40);
	struct {
		// A plain function pointer takes only lambdas without captures, which is why the requests
		// they use are static.
		void (*call)();
		const char *warning;
	} cases[] = {
		{ [] { pm_qos_add_request(&r, PM_QOS_CPU_DMA_LATENCY, 5); },
		  "pm_qos_add_request() called for already added request\n" },
		{ [] { pm_qos_update_request(&idle, 5); }, "pm_qos_update_request() called for unknown object\n" },
		{ [] { pm_qos_update_request_timeout(&idle, 5, 10); },
		  "pm_qos_update_request_timeout called for unknown object." },
		{ [] { pm_qos_remove_request(&idle); }, "pm_qos_remove_request() called for unknown object\n" },
		{ [] {
			  // Null requests are ignored silently, unlike inactive ones: the log must not grow by
			  // a single record.
			  pm_qos_add_request(nullptr, PM_QOS_CPU_DMA_LATENCY, 5);
			  pm_qos_update_request(nullptr, 5);
			  pm_qos_remove_request(nullptr);
		  },
		  nullptr },
	};
	for (auto &c : cases) {
		u64 mark = ring_mark();
		c.call();
		if (c.warning) {
			/* A kernel warning: the cut-here report, with the message after its WARNING line. */
			KT_EXPECT_TRUE(ring_logged_since(mark, "WARNING: at /usr/src/kernel/kernel/power/qos.cpp:"));
			KT_EXPECT_TRUE(ring_logged_since(mark, c.warning));
		} else {
			KT_EXPECT_EQ(ring_mark(), mark);
		}
		// Had the second add taken effect, its 5 would have pulled the target below 40.
		KT_EXPECT_EQ(pm_qos_request(PM_QOS_CPU_DMA_LATENCY), 40);
		KT_EXPECT_FALSE(pm_qos_request_active(&idle));
	}
	pm_qos_remove_request(&r);
}

KTEST_AT(KT_STAGE_MOUNTS, kernel_power_qos, a_timed_update_reverts_unless_updated_again)
{
	static struct pm_qos_request r;
	pm_qos_add_request(&r, PM_QOS_CPU_DMA_LATENCY, 500);
	pm_qos_update_request_timeout(&r, 30, 10);
	KT_EXPECT_EQ(pm_qos_request(PM_QOS_CPU_DMA_LATENCY), 30);
	// If the revert never came, this would give up after 200 jiffies with the target still 30, and
	// the next check would fail.
	unsigned long took = wait_for([] { return pm_qos_request(PM_QOS_CPU_DMA_LATENCY) != 30; }, 200);
	KT_EXPECT_EQ(pm_qos_request(PM_QOS_CPU_DMA_LATENCY), 2000000000); /* the default, not 500 */
	KT_EXPECT_LE(took, 10ul); /* a few ticks, more when a loaded emulator's tick comes late */

	pm_qos_update_request_timeout(&r, 30, 10);
	pm_qos_update_request(&r, 70);
	// The condition is never true, so this waits out the same 10 jiffies allowed for the revert
	// above; a revert still pending after the plain update would replace 70 with the default.
	wait_for([] { return false; }, 10);
	KT_EXPECT_EQ(pm_qos_request(PM_QOS_CPU_DMA_LATENCY), 70);
	pm_qos_remove_request(&r);
}

KTEST_AT(KT_STAGE_MOUNTS, kernel_power_qos, each_open_device_file_holds_a_request)
{
	nodes t;
	KT_ASSERT_EQ(t.mount_dev(), 0);
	file *f = filp_open("/dev/cpu_dma_latency", O_RDWR, 0);
	file *g = filp_open("/dev/cpu_dma_latency", O_RDWR, 0);
	KT_ASSERT_FALSE(IS_ERR(f) || IS_ERR(g));
	u8 bytes[8];
	loff_t pos = 0;
	// The value is a four-byte integer however much is asked for; pos then stands at its end, so
	// the second read returns 0.
	KT_EXPECT_EQ(vfs_read(f, (char *)bytes, 8, &pos), 4);
	// 2000000000 is 0x77359400, lowest byte first.
	static const u8 two_billion[4] = { 0x00, 0x94, 0x35, 0x77 };
	KT_EXPECT_EQ(memcmp(bytes, two_billion, 4), 0);
	KT_EXPECT_EQ(vfs_read(f, (char *)bytes, 8, &pos), 0);

	struct {
		const char *data;
		size_t len;
		ssize_t ret;
		int target; /* with the other file's request at 1000 */
	} writes[] = {
		{ "1f", 2, 2, 31 },
		{ "\x07\x00\x00\x00", 4, 4, 7 },
		{ "0000000020\n", 11, 11, 32 },
		{ "00000000200", 11, -EINVAL, 32 },
		{ "000000000020", 12, -EINVAL, 32 },
		{ "zz", 2, -EINVAL, 32 },
		{ "", 0, -EINVAL, 32 },
		{ "\xff\xff\xff\x7f", 4, 4, 1000 },
	};
	pos = 0;
	KT_EXPECT_EQ(vfs_write(g, "3e8", 3, &pos), 3);
	// Four bytes are taken as a raw integer, the other accepted lengths as hexadecimal text: "1f"
	// is 31. Ten digits and a newline pass, eleven digits do not. A rejected write leaves the
	// earlier 32 in force. The last row raises this file's request above the other's 0x3e8, so
	// 1000 wins.
	for (auto &w : writes) {
		pos = 0;
		KT_EXPECT_EQ(vfs_write(f, w.data, w.len, &pos), w.ret);
		KT_EXPECT_EQ(pm_qos_request(PM_QOS_CPU_DMA_LATENCY), w.target);
	}
	close(g);
	// The remaining request counts even though it is above the default, which applies only once no
	// request is left.
	KT_EXPECT_EQ(pm_qos_request(PM_QOS_CPU_DMA_LATENCY), 0x7fffffff);
	close(f);
	KT_EXPECT_EQ(pm_qos_request(PM_QOS_CPU_DMA_LATENCY), 2000000000);
	KT_EXPECT_NOT_NULL(t.at("/dev/network_latency"));
	KT_EXPECT_NOT_NULL(t.at("/dev/network_throughput"));
}

KTEST(kernel_power_qos, flag_sets_are_the_or_of_their_requests)
{
	pm_qos_flags set = {};
	// The list head must be set up before the first request is linked into it.
	INIT_LIST_HEAD(&set.list);
	pm_qos_flags_request a = {}, b = {};
	struct {
		pm_qos_flags_request *req;
		pm_qos_req_action action;
		int value;
		bool changed;
		int effective;
	} steps[] = {
		{ &a, PM_QOS_ADD_REQ, 1, true, 1 },
		{ &b, PM_QOS_ADD_REQ, 4, true, 5 },
		{ &a, PM_QOS_UPDATE_REQ, 4, true, 4 },
		{ &b, PM_QOS_REMOVE_REQ, 0, false, 4 },
		{ &a, PM_QOS_REMOVE_REQ, 0, true, 0 },
	};
	// The flags are those of all remaining requests together: 1 and 4 give 5. Once both hold 4,
	// removing b must not clear the bit, since a still needs it, and so reports no change.
	for (auto &s : steps) {
		KT_EXPECT_EQ(pm_qos_update_flags(&set, s.req, s.action, s.value), s.changed);
		KT_EXPECT_EQ(set.effective_flags, s.effective);
	}
	KT_EXPECT_TRUE(list_empty(&set.list));
}

/* Drivers state their limits and hear of the targets. */
KTEST(kernel_power_qos, the_request_calls_are_exported)
{
	static const offered_symbol calls[] = {
		OFFERED(pm_qos_request), OFFERED(pm_qos_add_request), OFFERED(pm_qos_update_request),
		OFFERED(pm_qos_update_request_timeout), OFFERED(pm_qos_remove_request), OFFERED(pm_qos_add_notifier),
		OFFERED(pm_qos_remove_notifier), OFFERED(pm_qos_update_target), OFFERED(pm_qos_read_value),
		OFFERED(pm_qos_update_flags),
	};
	KT_EXPECT_STREQ(not_exported(calls, ARRAY_SIZE(calls)), "");
}
