/*
 * A recording block on the die chain for a test's length: every offer in
 * order (the count goes on past the table), each answered with answer.
 * And ends_in_kernel_bug: code that must stop at a BUG() of a given file.
 */
#pragma once

#include <qarno/compiler.h>
#include <qarno/ktest.h>
#include <qarno/notifier.h>
#include <asm/mipsregs.h>
#include "sim/exception.h"
#include "sim/stop.h"
#include "tests/ktest/console_text.h"

struct die_offer {
	int val; /* DIE_* */
	const char *str;
	ptregs *regs;
	long err;
	int trap;
	int sig;
};

struct die_recorder {
	static constexpr int MAX = 8;
	notifier_block nb;
	int answer = NOTIFY_DONE;
	int nr = 0;
	die_offer offers[MAX] = {};

	die_recorder() : nb{ record, nullptr, 0 } { register_die_notifier(&nb); }
	~die_recorder() { unregister_die_notifier(&nb); }
	die_recorder(const die_recorder &) = delete;
	die_recorder &operator=(const die_recorder &) = delete;

	static int record(notifier_block *nb, unsigned long val, void *data)
	{
		die_recorder *r = container_of(nb, die_recorder, nb);
		const die_args *a = static_cast<const die_args *>(data);
		if (r->nr < MAX)
			r->offers[r->nr] = { (int)val, a->str, a->regs, a->err, a->trapnr, a->signr };
		r->nr++;
		return r->answer;
	}
};

/*
 * Runs fn(arg), which must end in the oops of a BUG() in a file whose path
 * ends in file, with the task killed; the interrupt state of before is
 * given back.
 */
inline void ends_in_kernel_bug(void (*fn)(void *), void *arg, const char *file)
{
	u32 status = read_c0_status();
	size_t mark = log_mark();
	KT_EXPECT_EQ(sim::run_until_stop(fn, arg), sim::STOP_HALT);
	write_c0_status(status);
	KT_EXPECT_TRUE(logged_since(mark, "Kernel bug detected[#"));
	const char *at = sim::last_bug.file ? strstr(sim::last_bug.file, file) : nullptr;
	KT_EXPECT_TRUE(at && !strcmp(at, file));
}
