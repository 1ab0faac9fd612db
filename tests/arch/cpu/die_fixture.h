/*
 * A recording block on the die chain for a test's length: every offer in
 * order (the count goes on past the table), each answered with answer.
 */
#pragma once

#include <qarno/compiler.h>
#include <qarno/notifier.h>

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
