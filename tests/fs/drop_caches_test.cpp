/*
 * vm.drop_caches: 1 drops the clean page cache, 2 the shrinkers' objects,
 * 3 both; dirty pages stay cached.
 */
#include <qarno/errno.h>
#include <qarno/ktest.h>
#include <qarno/pagemap.h>
#include <qarno/shrinker.h>
#include <qarno/string.h>
#include <qarno/sysctl.h>
#include <qarno/vmscan.h>
#include "tests/fs/wbfs_fixture.h"
#include "tests/kernel/sysctl_fixture.h"
#include "tests/mm/page_cache_fixture.h"

namespace {

/* A cache of objects that the shrinker gives back as asked. */
int objects, scans;
int shrink(shrinker *, shrink_control *sc)
{
	if (sc->nr_to_scan) {
		scans++;
		objects -= int(sc->nr_to_scan) < objects ? int(sc->nr_to_scan) : objects;
	}
	return objects;
}

} // namespace

KTEST(fs_drop_caches, each_value_drops_what_it_names)
{
	sysctlt::sysctl_user u;
	ctl_table *drop = sysctlt::entry("vm/drop_caches");
	KT_ASSERT_NOT_NULL(drop);
	shrinker s = {};
	s.shrink = shrink;
	s.seeks = DEFAULT_SEEKS;
	register_shrinker(&s);
	wbfs::mounted m;
	KT_ASSERT_NOT_NULL(m.sb);
	inode *i = m.file(90);
	static const struct {
		const char *text;
		int ret;
		unsigned long pages_left;
		bool shrunk;
	} cases[] = {
		{ "0", -EINVAL, 4, false },
		{ "4", -EINVAL, 4, false },
		{ "1", 0, 1, false },
		{ "2", 0, 4, true },
		{ "3", 0, 1, true },
	};
	for (const auto &c : cases) {
		/* Four cached pages, the first of them dirty. */
		wbfs::mounted::dirty(i, 4);
		filemap_write_and_wait(i->i_mapping);
		wbfs::mounted::dirty(i, 1);
		objects = 50000;
		scans = 0;
		KT_EXPECT_EQ(sysctlt::write_at(drop, c.text), c.ret);
		KT_EXPECT_EQ(i->i_mapping->nrpages, c.pages_left);
		KT_EXPECT_EQ(scans > 0, c.shrunk);
		if (c.shrunk)
			KT_EXPECT_LE(objects, 10);
	}
	unregister_shrinker(&s);
	down_read(&m.sb->s_umount);
	sync_inodes_sb(m.sb);
	up_read(&m.sb->s_umount);
	iput(i);
}
