/*
 * sysfs where an allocation fails or sleeps: a failed group update leaves
 * none of the group's files, not the old ones it had not reached yet; a
 * deferred callback whose allocation lets another caller in still leaves
 * one request per object. Hosted only: the wrapped allocators fail a
 * chosen allocation or call the test before one.
 */
#include <qarno/completion.h>
#include <qarno/errno.h>
#include <qarno/kthread.h>
#include <qarno/ktest.h>
#include <qarno/printk.h>
#include "tests/kernel/alloc_fault.h"
#include "tests/kernel/settle.h"
#include "tests/ktest/irqs_on.h"
#include "sysfs_fixture.h"

using namespace allocfault;
using namespace sysfst;

namespace {

attribute f0 = { "f0", 0444 }, f1 = { "f1", 0444 }, f2 = { "f2", 0444 };
attribute *fattrs[] = { &f0, &f1, &f2, nullptr };
const attribute_group fgroup = { nullptr, nullptr, fattrs };

/* Which of the group's files the object's directory holds, as "f0 f1 f2" would show all. */
const char *present(kobject *k)
{
	static char text[16];
	text[0] = 0;
	for (attribute **a = fattrs; *a; a++)
		if (sysfs_dirent *sd = sysfs_get_dirent(k->sd, nullptr, (*a)->name)) {
			sysfs_put(sd);
			if (text[0])
				strlcat(text, " ", sizeof(text));
			strlcat(text, (*a)->name, sizeof(text));
		}
	return text;
}

} // namespace

KTEST_AT(KT_STAGE_MOUNTS, fs_sysfs_fault, a_failed_update_leaves_none_of_the_groups_files)
{
	kt_irqs_on on;
	kobject *k = sobj_add(nullptr, "sgf_upd");
	KT_ASSERT_NOT_NULL(k);
	KT_ASSERT_EQ(sysfs_create_group(k, &fgroup), 0);
	int objects = settled_objects();
	int failures = 0, n, err = -1;
	for (n = 1; n < 50; n++) {
		allocations = 0;
		fail_at = n;
		err = sysfs_update_group(k, &fgroup);
		fail_at = 0;
		int reached = allocations;
		if (!err) {
			KT_EXPECT_STREQ(present(k), "f0 f1 f2");
			break;
		}
		failures++;
		KT_EXPECT_EQ(err, -ENOMEM);
		if (strcmp(present(k), "")) {
			printk(KERN_ERR "allocation %d: %s left\n", n, present(k));
			KT_EXPECT_STREQ(present(k), "");
		}
		KT_ASSERT_EQ(sysfs_create_group(k, &fgroup), 0);
		if (reached < n)
			break;
	}
	KT_EXPECT_EQ(err, 0);
	KT_EXPECT_GT(failures, 2);
	KT_EXPECT_EQ(settled_objects(), objects);
	sysfs_remove_group(k, &fgroup);
	kobject_put(k);
}

namespace {

struct {
	kobject *k;
	completion gate; /* the callbacks wait here, so the first request stays pending */
	int runs;
	bool rival_called;
	int rival_result;
} cb;

void gated_run(void *)
{
	wait_for_completion(&cb.gate);
	cb.runs++;
}

int rival(void *)
{
	cb.rival_result = sysfs_schedule_callback(cb.k, gated_run, nullptr, nullptr);
	return 0;
}

/* Before the request's allocation: another caller for the same object runs meanwhile. */
void rival_runs_meanwhile()
{
	before_watched = nullptr;
	cb.rival_called = true;
	wake_up_process(kthread_create(rival, nullptr, "sgf_rival"));
	sleept::settle();
}

} // namespace

KTEST_AT(KT_STAGE_MOUNTS, fs_sysfs_fault, a_caller_let_in_by_a_sleeping_allocation_finds_the_request_pending)
{
	kt_irqs_on on;
	cb = {};
	init_completion(&cb.gate);
	cb.k = sobj_add(nullptr, "sgf_cb");
	KT_ASSERT_NOT_NULL(cb.k);
	/* A first request makes the queue, so the request record is the only allocation left. */
	complete_all(&cb.gate);
	KT_ASSERT_EQ(sysfs_schedule_callback(cb.k, gated_run, nullptr, nullptr), 0);
	sleept::settle();
	KT_ASSERT_EQ(cb.runs, 1);
	reinit_completion(&cb.gate);
	cb.runs = 0;
	/* The record's size class is not known here: each small one is watched in turn. */
	int err = -1;
	for (int c = 0; c < 5; c++) {
		watched = malloc_sizes[c].cs_cachep;
		before_watched = rival_runs_meanwhile;
		err = sysfs_schedule_callback(cb.k, gated_run, nullptr, nullptr);
		before_watched = nullptr;
		watched = nullptr;
		if (cb.rival_called)
			break;
		/* Not this class: the request ran its course alone. */
		complete_all(&cb.gate);
		sleept::settle();
		reinit_completion(&cb.gate);
		cb.runs = 0;
	}
	KT_ASSERT_TRUE(cb.rival_called);
	KT_EXPECT_EQ(err, 0);
	sleept::settle();
	KT_EXPECT_EQ(cb.rival_result, -EAGAIN);
	complete_all(&cb.gate);
	sleept::settle();
	KT_EXPECT_EQ(cb.runs, 1);
	KT_EXPECT_EQ(cb.k->kref, 1);
	kobject_put(cb.k);
}
