/*
 * A listing whose copy of a long directory name cannot be allocated: the
 * call fails with no memory after what it emitted, and the next one
 * resumes at that directory. Hosted only (a chosen allocation fails).
 */
#include <qarno/errno.h>
#include <qarno/fcntl.h>
#include <qarno/ktest.h>
#include "sysfs_fixture.h"
#include "tests/kernel/alloc_fault.h"

using namespace sysfst;

KTEST_AT(KT_STAGE_MOUNTS, fs_sysfs_dir_fault, a_long_name_without_memory_for_its_copy_is_listed_by_the_next_call)
{
	mounted m;
	KT_ASSERT_EQ(m.err, 0l);
	static char name[301];
	memset(name, 'n', 300);
	kobject *p = sobj_add(nullptr, "sd_flt");
	KT_ASSERT_NOT_NULL(p);
	kobject *child = sobj_add(p, name);
	KT_ASSERT_NOT_NULL(child);
	file *f = filp_open("/sys/sd_flt", O_RDONLY | O_DIRECTORY, 0);
	KT_ASSERT_FALSE(IS_ERR(f));
	static listing l;
	l = { "", 0, 100 };
	allocfault::allocations = 0;
	allocfault::fail_at = 1;
	int err = vfs_readdir(f, proct::collect, &l);
	allocfault::fail_at = 0;
	KT_EXPECT_EQ(err, -ENOMEM);
	KT_EXPECT_STREQ(l.text, ".@0:4 ..@1:4");
	l = { "", 0, 100 };
	KT_EXPECT_EQ(vfs_readdir(f, proct::collect, &l), 0);
	static char want[340];
	snprintf(want, sizeof(want), "%s@%u:4", name, sysfs_name_hash(nullptr, name));
	KT_EXPECT_STREQ(l.text, want);
	close(f);
	kobject_put(child);
	kobject_put(p);
}
