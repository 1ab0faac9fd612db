/*
 * Execution domains: the registry's rules, the domain a personality
 * number selects, the personality call through the o32 entry, and the
 * text of /proc/execdomains.
 */
#include <qarno/errno.h>
#include <qarno/export.h>
#include <qarno/ktest.h>
#include <qarno/personality.h>
#include <qarno/printk.h>
#include <qarno/sched.h>
#include <qarno/signal.h>
#include <asm/thread_info.h>
#include "tests/fs/proc/proc_fixture.h"
#include "fork_fixture.h"
#include "tests/ktest/signals.h"
#include "tests/ktest/exported.h"

using namespace forkt;

namespace {

constexpr u32 NR_PERSONALITY = 4136;

/* A domain with no maps, serving 5 to 7. */
exec_domain test_domain = { .name = "testdom", .handler = default_handler, .pers_low = 5, .pers_high = 7 };

exec_domain *my_domain() { return current_thread_info()->exec_domain; }

u32 personality_call(u32 value)
{
	sim::syscall_result r = call(NR_PERSONALITY, value);
	KT_EXPECT_EQ(r.after.r.gpr[A3], 0u);
	return r.after.r.gpr[V0];
}

} // namespace

KTEST(kernel_exec_domain, registering_twice_is_busy_and_unregistering_a_stranger_invalid)
{
	KT_EXPECT_EQ(register_exec_domain(nullptr), -EINVAL);
	KT_EXPECT_EQ(unregister_exec_domain(&test_domain), -EINVAL);
	KT_ASSERT_EQ(register_exec_domain(&test_domain), 0);
	KT_EXPECT_EQ(register_exec_domain(&test_domain), -EBUSY);
	/* The default domain is the list's tail: its link is clear, but it is on the list. */
	KT_EXPECT_EQ(register_exec_domain(&default_exec_domain), -EBUSY);
	KT_EXPECT_EQ(unregister_exec_domain(&test_domain), 0);
	KT_EXPECT_NULL(test_domain.next);
	KT_EXPECT_EQ(unregister_exec_domain(&test_domain), -EINVAL);
}

KTEST(kernel_exec_domain, personality_queries_sets_and_picks_the_domain_of_its_number)
{
	user_caller uc;
	task_struct *me = get_current();
	unsigned int saved = me->personality;
	me->personality = 0;
	KT_EXPECT_EQ(my_domain(), &default_exec_domain);

	/* 0xffffffff only asks. */
	KT_EXPECT_EQ(personality_call(0xffffffff), 0u);
	KT_EXPECT_EQ(me->personality, 0u);
	/* The old word comes back; the flags above the number leave the domain alone. */
	KT_EXPECT_EQ(personality_call(ADDR_NO_RANDOMIZE), 0u);
	KT_EXPECT_EQ(me->personality, ADDR_NO_RANDOMIZE);
	KT_EXPECT_EQ(my_domain(), &default_exec_domain);

	/* A number no domain serves, and no module to load: the default domain, the whole word kept. */
	KT_EXPECT_EQ(personality_call(0x0020006), ADDR_NO_RANDOMIZE);
	KT_EXPECT_EQ(me->personality, 0x0020006u);
	KT_EXPECT_EQ(my_domain(), &default_exec_domain);

	KT_ASSERT_EQ(register_exec_domain(&test_domain), 0);
	KT_EXPECT_EQ(personality_call(0x0000007), 0x0020006u);
	KT_EXPECT_EQ(my_domain(), &test_domain);
	/* The same word again changes nothing: the domain is not looked up anew. */
	current_thread_info()->exec_domain = &default_exec_domain;
	KT_EXPECT_EQ(personality_call(0x0000007), 0x0000007u);
	KT_EXPECT_EQ(my_domain(), &default_exec_domain);
	KT_EXPECT_EQ(personality_call(0x0000005), 0x0000007u);
	KT_EXPECT_EQ(my_domain(), &test_domain);
	KT_EXPECT_EQ(personality_call(0), 0x0000005u);
	KT_EXPECT_EQ(my_domain(), &default_exec_domain);
	KT_EXPECT_EQ(unregister_exec_domain(&test_domain), 0);
	me->personality = saved;
}

KTEST_AT(KT_STAGE_MOUNTS, kernel_exec_domain, proc_execdomains_lists_the_newest_domain_first)
{
	proct::mounted m;
	KT_ASSERT_EQ(m.err, 0);
	char buf[160];
	const char one[] = "0-0\tQarno           \t[kernel]\n";
	KT_EXPECT_EQ(proct::read_file("/proc/execdomains", buf, sizeof(buf)), (long)sizeof(one) - 1);
	KT_EXPECT_STREQ(buf, one);

	KT_ASSERT_EQ(register_exec_domain(&test_domain), 0);
	const char two[] = "5-7\ttestdom         \t[kernel]\n"
			   "0-0\tQarno           \t[kernel]\n";
	KT_EXPECT_EQ(proct::read_file("/proc/execdomains", buf, sizeof(buf)), (long)sizeof(two) - 1);
	KT_EXPECT_STREQ(buf, two);
	KT_EXPECT_EQ(unregister_exec_domain(&test_domain), 0);
}

KTEST(kernel_exec_domain, the_default_handler_resets_the_personality_and_sends_sigsegv)
{
	task_struct *me = get_current();
	unsigned int saved = me->personality;
	me->personality = ADDR_NO_RANDOMIZE;
	flush_signals(me);
	ktsig::handled h(SIGSEGV);
	default_handler(0, nullptr);
	KT_EXPECT_EQ(me->personality, 0u);
	KT_EXPECT_EQ(my_domain(), &default_exec_domain);
	KT_EXPECT_TRUE(sigismember(&me->pending.signal, SIGSEGV));
	flush_signals(me);
	me->personality = saved;
}

/* Domains come from modules too: a module that registers one must link. */
KTEST(kernel_exec_domain, the_registry_and_the_personality_switch_are_exported_to_modules)
{
	static const offered_symbol offered[] = {
		OFFERED(register_exec_domain), OFFERED(unregister_exec_domain), OFFERED(__set_personality)
	};
	KT_EXPECT_STREQ(not_exported(offered, ARRAY_SIZE(offered)), "");
}
