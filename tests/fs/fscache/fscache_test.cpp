/*
 * The local caching layer with no cache back end, as this system runs it:
 * its start-up, its files, the netfs and tag registries, and cookies that
 * never get storage, so that every page call answers -ENOBUFS.
 */
#include <qarno/errno.h>
#include <qarno/fscache.h>
#include <qarno/ktest.h>
#include <qarno/mm.h>
#include <qarno/string.h>
#include "fs/fscache/internal.h"
#include "tests/fs/proc/proc_fixture.h"
#include "tests/fs/sysfs/sysfs_fixture.h"
#include "tests/ktest/log_text.h"

namespace {

u16 no_key(const void *, void *, u16) { return 0; }
void any_size(const void *, u64 *size) { *size = 8192; }
u16 no_aux(const void *, void *, u16) { return 0; }

// An index definition supplies a key only, while a data file also answers for its size and
// auxiliary data, the same split def() makes in fake_cache.h.
const fscache_cookie_def index_def = { .name = "T.index", .type = FSCACHE_COOKIE_TYPE_INDEX, .get_key = no_key };
const fscache_cookie_def file_def = { .name = "T.file",
				       .type = FSCACHE_COOKIE_TYPE_DATAFILE,
				       .get_key = no_key,
				       .get_attr = any_size,
				       .get_aux = no_aux };

// Exact match by name over the global registry; the registration test uses it to learn whether the
// boot has already taken "nfs".
bool netfs_listed(const char *name)
{
	fscache_netfs *n;
	list_for_each_entry(n, &fscache_netfs_list, link) {
		if (strcmp(n->name, name) == 0)
			return true;
	}
	return false;
}

} // namespace

KTEST(fscache, start_up_files_and_settings)
{
	proct::mounted proc;
	sysfst::mounted sys;
	char text[64];
	// The result is the number of bytes read: one digit and its newline make 2.
	KT_EXPECT_EQ(proct::read_file("/proc/sys/fscache/object_max_active", text, sizeof(text)), 2);
	KT_EXPECT_STREQ(text, "4\n");
	KT_EXPECT_EQ(proct::read_file("/proc/sys/fscache/operation_max_active", text, sizeof(text)), 2);
	KT_EXPECT_STREQ(text, "2\n");
	KT_EXPECT_EQ(sysfst::mode_of("/proc/sys/fscache/object_max_active"), 0644);

	/* /proc/fs/fscache holds nothing but its own two entries */
	proct::listing l;
	KT_EXPECT_STREQ(proct::list("/proc/fs/fscache", l), ".@0:4 ..@1:4");
	KT_EXPECT_EQ(sysfst::mode_of("/sys/kernel/fscache"), 0755);

	KT_EXPECT_EQ(fscache_debug, 0u);
	KT_EXPECT_EQ(fscache_defer_lookup, 1u);
	KT_EXPECT_EQ(fscache_defer_create, 1u);
	KT_EXPECT_EQ(sysfst::mode_of("/sys/module/fscache/parameters/defer_lookup"), 0644);

	/* a write reaches the workqueue and reads back */
	KT_EXPECT_EQ(sysfst::write_file("/proc/sys/fscache/operation_max_active", "3\n"), 2);
	KT_EXPECT_EQ(fscache_op_max_active, 3);
	// The limit is global and outlives the test, so the 2 read at the start goes back in.
	KT_EXPECT_EQ(sysfst::write_file("/proc/sys/fscache/operation_max_active", "2\n"), 2);
}

KTEST(fscache, netfs_registered_once_by_name)
{
	fscache_netfs a = { .version = 0, .name = "nfs" };
	fscache_netfs b = { .version = 0, .name = "nfs" };
	// Taken before anything is registered; the counts at the end of the test must equal these, or
	// a registration has kept something of the top index.
	int top_usage = fscache_fsdef_index.usage, top_children = fscache_fsdef_index.n_children;
	u64 mark = ring_mark();

	// Where the boot has registered "nfs" itself, record a stays unused and only the refusal of b
	// is tried. A null owner also skips the unregistering below.
	bool booted_nfs = netfs_listed("nfs");
	fscache_netfs *owner = booted_nfs ? nullptr : &a;
	if (owner) {
		KT_ASSERT_EQ(__fscache_register_netfs(&a), 0);
		KT_EXPECT_TRUE(ring_logged_since(mark, "FS-Cache: Netfs 'nfs' registered for caching\n"));
		KT_EXPECT_EQ(a.primary_index->parent, &fscache_fsdef_index);
		KT_EXPECT_EQ(a.primary_index->def, &fscache_fsdef_netfs_def);
		KT_EXPECT_EQ(fscache_fsdef_index.n_children, top_children + 1);
	}
	// Read afresh because registering a has just added a child to the top index; the refusal of b
	// is measured from here.
	int usage = fscache_fsdef_index.usage, children = fscache_fsdef_index.n_children;
	// b is a different record with the same name, so the refusal rests on the name and not on the
	// address.
	KT_EXPECT_EQ(__fscache_register_netfs(&b), -EEXIST);
	KT_EXPECT_NULL(b.primary_index);
	/* the refused primary index gave back what it took of the top index */
	KT_EXPECT_EQ(fscache_fsdef_index.usage, usage);
	KT_EXPECT_EQ(fscache_fsdef_index.n_children, children);

	if (owner) {
		mark = ring_mark();
		__fscache_unregister_netfs(&a);
		KT_EXPECT_TRUE(ring_logged_since(mark, "FS-Cache: Netfs 'nfs' unregistered from caching\n"));
		KT_EXPECT_EQ(fscache_fsdef_index.usage, top_usage);
		KT_EXPECT_EQ(fscache_fsdef_index.n_children, top_children);
	}

	/* the same record again: the refusal leaves its live primary index alone */
	fscache_netfs c = { .version = 0, .name = "fsct-again" };
	KT_ASSERT_EQ(__fscache_register_netfs(&c), 0);
	fscache_cookie *primary = c.primary_index;
	KT_EXPECT_EQ(__fscache_register_netfs(&c), -EEXIST);
	KT_EXPECT_EQ(c.primary_index, primary);
	__fscache_unregister_netfs(&c);
	KT_EXPECT_EQ(fscache_fsdef_index.usage, top_usage);
	KT_EXPECT_EQ(fscache_fsdef_index.n_children, top_children);
}

KTEST(fscache, top_index_keys_and_versions)
{
	fscache_netfs n = { .version = 7, .name = "nfs" };
	u8 buf[8];
	// The key is the name without its terminator, so "nfs" gives 3 bytes. With room for only 2 the
	// answer is 0, not a shortened key.
	KT_EXPECT_EQ(fscache_fsdef_netfs_get_key(&n, buf, 8), 3);
	KT_EXPECT_MEMEQ(buf, "nfs", 3);
	KT_EXPECT_EQ(fscache_fsdef_netfs_get_key(&n, buf, 2), 0);
	// The auxiliary data is the 4-byte version: 3 bytes of room give 0, and version 7 is stored
	// low byte first, as 07 00 00 00.
	KT_EXPECT_EQ(fscache_fsdef_netfs_get_aux(&n, buf, 3), 0);
	KT_ASSERT_EQ(fscache_fsdef_netfs_get_aux(&n, buf, 8), 4);
	KT_EXPECT_MEMEQ(buf, "\x07\0\0\0", 4);

	// Compared with version 7. Both length and value must match: another version, a byte too many
	// after a matching start and a byte too few are obsolete.
	static const struct {
		const char *data;
		u16 len;
		fscache_checkaux want;
	} cases[] = {
		{ "\x07\0\0\0", 4, FSCACHE_CHECKAUX_OKAY },
		{ "\x08\0\0\0", 4, FSCACHE_CHECKAUX_OBSOLETE },
		{ "\x07\0\0\0\0", 5, FSCACHE_CHECKAUX_OBSOLETE },
		{ "\x07\0\0", 3, FSCACHE_CHECKAUX_OBSOLETE },
	};
	for (const auto &c : cases)
		KT_EXPECT_EQ(fscache_fsdef_netfs_check_aux(&n, c.data, c.len), c.want);
	KT_EXPECT_STREQ(fscache_fsdef_index_def.name, ".FS-Cache");
	KT_EXPECT_STREQ(fscache_fsdef_netfs_def.name, "FSDEF.netfs");
}

KTEST(fscache, no_back_end_cookies_and_pages)
{
	fscache_netfs n = { .version = 1, .name = "T.nobackend" };
	KT_ASSERT_EQ(__fscache_register_netfs(&n), 0);
	KT_EXPECT_NULL(__fscache_acquire_cookie(nullptr, &file_def, nullptr));

	fscache_cookie *idx = __fscache_acquire_cookie(n.primary_index, &index_def, nullptr);
	KT_ASSERT_NOT_NULL(idx);
	KT_EXPECT_EQ(idx->flags, 0ul);
	fscache_cookie *f = __fscache_acquire_cookie(idx, &file_def, nullptr);
	KT_ASSERT_NOT_NULL(f);
	// With no cache to bind to, the data cookie is marked unavailable on acquisition, whereas the
	// index above carries no flag.
	KT_EXPECT_EQ(f->flags, 1ul << FSCACHE_COOKIE_UNAVAILABLE);
	KT_EXPECT_EQ(idx->n_children, 1);
	// One reference is the index's own and one belongs to its child, so it drops to 1 when the
	// file cookie goes.
	KT_EXPECT_EQ(idx->usage, 2);

	page *p = alloc_page(GFP_KERNEL);
	KT_ASSERT_NOT_NULL(p);
	p->index = 0;
	LIST_HEAD(pages);
	list_add(&p->lru, &pages);
	unsigned nr = 1;
	KT_EXPECT_EQ(__fscache_read_or_alloc_page(f, p, nullptr, nullptr, GFP_KERNEL), -ENOBUFS);
	KT_EXPECT_EQ(__fscache_read_or_alloc_pages(f, nullptr, &pages, &nr, nullptr, nullptr, GFP_KERNEL), -ENOBUFS);
	KT_EXPECT_EQ(nr, 1u);
	KT_EXPECT_EQ(__fscache_alloc_page(f, p, GFP_KERNEL), -ENOBUFS);
	// No back end has marked the page, so the test sets the flag itself; once the release call has
	// agreed, the flag must be gone.
	SetPageFsCache(p);
	KT_EXPECT_EQ(__fscache_write_page(f, p, GFP_KERNEL), -ENOBUFS);
	KT_EXPECT_FALSE(__fscache_check_page_write(f, p));
	KT_EXPECT_TRUE(__fscache_maybe_release_page(f, p, 0));
	KT_EXPECT_FALSE(PageFsCache(p));
	KT_EXPECT_EQ(__fscache_attr_changed(f), -ENOBUFS);
	// The page is still linked through its lru field to the list head on the stack and has to come
	// off before it is freed.
	list_del(&p->lru);
	__free_page(p);

	/* relinquishing frees each and gives the parents their counts back */
	__fscache_relinquish_cookie(f, true);
	KT_EXPECT_EQ(idx->n_children, 0);
	KT_EXPECT_EQ(idx->usage, 1);
	__fscache_relinquish_cookie(idx, false);
	KT_EXPECT_EQ(n.primary_index->n_children, 0);
	KT_EXPECT_EQ(n.primary_index->usage, 1);
	__fscache_relinquish_cookie(nullptr, false);
	__fscache_unregister_netfs(&n);
}

KTEST(fscache, tags_are_shared_by_name)
{
	fscache_cache_tag *a = __fscache_lookup_cache_tag("T.tag");
	KT_ASSERT_FALSE(IS_ERR(a));
	fscache_cache_tag *b = __fscache_lookup_cache_tag("T.tag");
	KT_EXPECT_EQ(a, b);
	// Two lookups of one name share a record, with one reference for each; both must be released.
	KT_EXPECT_EQ(a->usage, 2);
	KT_EXPECT_STREQ(a->name, "T.tag");
	KT_EXPECT_NULL(a->cache);
	__fscache_release_cache_tag(b);
	KT_EXPECT_EQ(a->usage, 1);
	__fscache_release_cache_tag(a);
	// An error pointer, such as the lookup returns when it fails, may be handed to the release
	// without a check.
	__fscache_release_cache_tag(ERR_PTR<fscache_cache_tag>(-ENOMEM));
	fscache_cache_tag *c = __fscache_lookup_cache_tag("T.tag");
	// A count of 1 and not 2 shows that the references taken above did not survive their release.
	KT_EXPECT_EQ(c->usage, 1);
	__fscache_release_cache_tag(c);
}
