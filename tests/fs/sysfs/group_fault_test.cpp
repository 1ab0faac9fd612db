/*
 * Attribute groups while each allocation of an update fails in turn: a
 * failed update leaves none of the group's files, not the old ones it had
 * not reached yet. Hosted only: the wrapped allocators fail a chosen
 * allocation.
 */
#include <qarno/errno.h>
#include <qarno/ktest.h>
#include <qarno/printk.h>
#include "tests/kernel/alloc_fault.h"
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

KTEST_AT(KT_STAGE_MOUNTS, fs_sysfs_group_fault, a_failed_update_leaves_none_of_the_groups_files)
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
