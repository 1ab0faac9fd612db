/*
 * The initial network namespace and its per-namespace operations:
 * generic data slots handed out, grown, freed and reused, a failing init
 * leaving nothing behind, and the namespace lookups.
 */
#include <qarno/bcmemac.h>
#include <qarno/cred.h>
#include <qarno/errno.h>
#include <qarno/ktest.h>
#include <qarno/nsproxy.h>
#include <qarno/sched.h>
#include <qarno/string.h>
#include <net/net_namespace.h>
#include "tests/ktest/exported.h"

namespace {

struct probe {
	int inits, exits, batch_exits;
	int fail_with;
	void *seen_data;
	int *id;
};
probe p;

int probe_init(net *ns)
{
	p.inits++;
	KT_EXPECT_TRUE(ns == &init_net);
	KT_EXPECT_TRUE(mutex_is_locked(&net_mutex));
	p.seen_data = p.id && *p.id ? net_generic(ns, *p.id) : nullptr;
	return p.fail_with;
}

void probe_exit(net *) { p.exits++; }

void probe_exit_batch(list_head *l)
{
	p.batch_exits++;
	KT_EXPECT_TRUE(list_first_entry(l, net, exit_list) == &init_net);
}

struct data {
	char bytes[40];
};

} // namespace

KTEST(net_namespace, the_initial_namespace_is_set_up_at_the_first_level)
{
	KT_EXPECT_GE(init_net.count, 1);
	KT_EXPECT_EQ(init_net.passive, 1);
	/* Set-up leaves 1; registering "lo" at start-up moves it on, and so does the set-top board's "eth0". */
	KT_EXPECT_EQ(init_net.dev_base_seq, bcmemac_get_device() ? 3 : 2);
	KT_EXPECT_TRUE(init_net.user_ns == &init_user_ns);
	KT_EXPECT_NE(init_net.proc_inum, 0u);
	KT_EXPECT_TRUE(list_first_entry(&net_namespace_list, net, list) == &init_net);
	KT_EXPECT_TRUE(init_net.list.next == &net_namespace_list);

	KT_EXPECT_TRUE(get_net_ns_by_pid(get_current()->pid) == &init_net);
	put_net(&init_net);
	KT_EXPECT_EQ(get_net_ns_by_pid(30000), ERR_PTR<net>(-ESRCH));
	KT_EXPECT_EQ(get_net_ns_by_fd(0), ERR_PTR<net>(-EINVAL));
}

KTEST(net_namespace, generic_slots_are_zeroed_freed_and_reused)
{
	static int ids[6];
	static pernet_operations ops[6];
	for (int i = 0; i < 6; i++) {
		ops[i] = { .list = {}, .init = probe_init, .exit = probe_exit, .exit_batch = probe_exit_batch,
			   .id = &ids[i], .size = sizeof(data) };
		p = {};
		p.id = &ids[i];
		KT_ASSERT_EQ(register_pernet_subsys(&ops[i]), 0);
		KT_EXPECT_EQ(p.inits, 1);
		/* Ids are consecutive; the sixth is past the first array's end, which grows by a copy. */
		if (i)
			KT_EXPECT_EQ(ids[i], ids[i - 1] + 1);
		data *d = static_cast<data *>(net_generic(&init_net, ids[i]));
		KT_ASSERT_NOT_NULL(d);
		KT_EXPECT_TRUE(p.seen_data == d);
		static const data zero = {};
		KT_EXPECT_MEMEQ(d->bytes, zero.bytes, sizeof(zero));
		memset(d->bytes, 'a' + i, sizeof(d->bytes));
	}
	/* The earlier slots kept their data across the growth. */
	KT_EXPECT_EQ(static_cast<data *>(net_generic(&init_net, ids[0]))->bytes[0], 'a');
	KT_EXPECT_GE(init_net.gen->len, (unsigned)ids[5]);

	p = {};
	int freed = ids[2];
	unregister_pernet_device(&ops[2]);
	KT_EXPECT_EQ(p.exits, 1);
	KT_EXPECT_EQ(p.batch_exits, 1);
	KT_EXPECT_NULL(net_generic(&init_net, freed));
	/* The id went back: the next record gets it. */
	static int again;
	static pernet_operations next = { .list = {}, .init = nullptr, .exit = nullptr, .exit_batch = nullptr,
					  .id = &again, .size = sizeof(data) };
	KT_ASSERT_EQ(register_pernet_device(&next), 0);
	KT_EXPECT_EQ(again, freed);
	unregister_pernet_subsys(&next);
	for (int i = 0; i < 6; i++)
		if (i != 2)
			unregister_pernet_subsys(&ops[i]);
}

KTEST(net_namespace, a_failing_init_leaves_no_data_and_no_id)
{
	static int id, id2;
	static pernet_operations failing = { .list = {}, .init = probe_init, .exit = probe_exit, .exit_batch = nullptr,
					     .id = &id, .size = 16 };
	p = {};
	p.id = &id;
	p.fail_with = -ENOSPC;
	KT_EXPECT_EQ(register_pernet_subsys(&failing), -ENOSPC);
	KT_EXPECT_EQ(p.inits, 1);
	KT_EXPECT_EQ(p.exits, 0);
	int failed_id = id;
	KT_EXPECT_NULL(net_generic(&init_net, failed_id));
	static pernet_operations ok = { .list = {}, .init = nullptr, .exit = nullptr, .exit_batch = nullptr,
					.id = &id2, .size = 16 };
	KT_ASSERT_EQ(register_pernet_subsys(&ok), 0);
	KT_EXPECT_EQ(id2, failed_id);
	unregister_pernet_subsys(&ok);

	/* A record without an id or data runs only its init and exit. */
	static pernet_operations plain = { .list = {}, .init = probe_init, .exit = probe_exit, .exit_batch = nullptr,
					   .id = nullptr, .size = 0 };
	p = {};
	KT_EXPECT_EQ(register_pernet_subsys(&plain), 0);
	unregister_pernet_subsys(&plain);
	KT_EXPECT_EQ(p.inits, 1);
	KT_EXPECT_EQ(p.exits, 1);
}

KTEST(net_namespace, the_registry_and_lookups_are_exported)
{
	static const offered_symbol calls[] = {
		OFFERED(init_net),
		OFFERED(net_namespace_list),
		OFFERED(register_pernet_subsys),
		OFFERED(unregister_pernet_subsys),
		OFFERED(register_pernet_device),
		OFFERED(unregister_pernet_device),
		OFFERED(get_net_ns_by_pid),
		OFFERED(get_net_ns_by_fd),
		OFFERED(register_net_sysctl),
		OFFERED(unregister_net_sysctl_table),
	};
	KT_EXPECT_STREQ(not_exported(calls, ARRAY_SIZE(calls)), "");
}
