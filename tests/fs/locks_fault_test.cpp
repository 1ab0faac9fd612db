/* Hosted only: allocations failed on purpose. A lock that needs a record it cannot have changes nothing. */
#include <qarno/errno.h>
#include <qarno/fcntl.h>
#include <qarno/ktest.h>
#include <qarno/locks.h>
#include "tests/fs/locks_fixture.h"
#include "tests/kernel/alloc_fault.h"

using namespace lockt;

KTEST_AT(KT_STAGE_MOUNTS, fs_locks_fault, a_lock_without_a_record_changes_nothing)
{
	scope s;
	struct fault_case {
		const char *what;
		int fail_at; /* the spare record (1: the new lock, 2: the split's second part) that is missing */
		const char *request;
		int result;
		const char *after;
	} cases[] = {
		{ "a split without its second record", 2, "U40-49", -ENOLCK, "W0-99" },
		{ "a read lock inside the write lock", 2, "R40-49", -ENOLCK, "W0-99" },
		{ "a new lock without a record", 1, "W200-209", -ENOLCK, "W0-99" },
		{ "a merge reuses the lock it meets", 1, "W100-199", 0, "W0-199" },
		{ "trimming one end needs no record", 1, "U90-99", 0, "W0-89" },
		{ "the unlock at close needs none", 1, "U0-E", 0, "" },
	};
	for (const auto &c : cases) {
		file *f = s.open_file("/f", O_RDWR);
		char text[128];
		KT_EXPECT_EQ(lock(f, OWNER_A, byte_range(F_WRLCK, 0, 99)), 0);
		const char *p = c.request;
		range r = parse(&p);
		allocfault::allocations = 0;
		allocfault::fail_at = c.fail_at;
		int got = lock(f, OWNER_A, r);
		allocfault::fail_at = 0;
		KT_EXPECT_EQ(got, c.result);
		KT_EXPECT_STREQ(list_text(file_inode(f), text), c.after);
		unlock_all(f, OWNER_A);
		fput(f);
	}
}

/* The calls' own records: fcntl reports -ENOLCK, flock -ENOMEM, and neither leaves a lock. */
KTEST_AT(KT_STAGE_MOUNTS, fs_locks_fault, the_calls_without_a_record)
{
	scope s;
	filet::user u;
	int fd = (int)filet::call(NR_OPEN, filet::ustr("/f"), O_RDWR);
	KT_ASSERT_TRUE(fd >= 0);
	file *f = fget(fd);
	flock32 w = { F_WRLCK, SEEK_SET, 0, 10 };
	u32 at = filet::uput(&w, sizeof(w));
	struct call_case {
		u32 nr, a1, a2;
		int fail_at;
		long result;
	} cases[] = {
		{ NR_FCNTL, F_SETLK, at, 1, -ENOLCK },
		{ NR_FCNTL, F_SETLK, at, 2, -ENOLCK },
		{ NR_FLOCK, LOCK_EX, 0, 1, -ENOMEM },
		{ NR_FLOCK, LOCK_EX, 0, 2, -ENOMEM },
	};
	for (const auto &c : cases) {
		allocfault::allocations = 0;
		allocfault::fail_at = c.fail_at;
		long got = filet::call(c.nr, fd, c.a1, c.a2);
		allocfault::fail_at = 0;
		KT_EXPECT_EQ(got, c.result);
		KT_EXPECT_NULL(file_inode(f)->i_flock);
	}
	fput(f);
}
