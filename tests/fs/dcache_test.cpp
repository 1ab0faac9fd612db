/*
 * Dentries and their hash: names inline or in a block of their own,
 * binding, lookup with and without the filesystem's compare, the last
 * put that caches or kills (and the cascade to the parent), deletion,
 * aliases, moves with their four ways of switching names, and the
 * splices a lookup hands an inode through.
 */
#include <qarno/dcache.h>
#include <qarno/errno.h>
#include <qarno/fs.h>
#include <qarno/ktest.h>
#include <qarno/namespace_ops.h>
#include <qarno/string.h>
#include "tests/fs/testfs_fixture.h"
#include "tests/ktest/log_text.h"

using namespace fst;

KTEST(fs_dcache, the_name_hash_of_known_names)
{
	KT_EXPECT_EQ(qname("").hash, 0u);
	KT_EXPECT_EQ(qname("a").hash, 17138u);
	KT_EXPECT_EQ(qname("abc").hash, 2281642u);
}

KTEST(fs_dcache, the_bucket_mixes_the_parent_address_in_cache_lines)
{
	unsigned shift = d_hash_shift, mask = d_hash_mask;
	d_hash_shift = 15;
	d_hash_mask = 0x7fff;
	/* h = 2281642 + 0x80a01000 / 64; (h + (h >> 15)) & 0x7fff */
	KT_EXPECT_EQ(d_hash(reinterpret_cast<const dentry *>(0x80a01000), 2281642), dentry_hashtable + 21812);
	/* 63 bytes on is the same cache line, 64 the next. */
	KT_EXPECT_EQ(d_hash(reinterpret_cast<const dentry *>(0x80a0103f), 2281642), dentry_hashtable + 21812);
	KT_EXPECT_EQ(d_hash(reinterpret_cast<const dentry *>(0x80a01040), 2281642), dentry_hashtable + 21813);
	d_hash_shift = shift;
	d_hash_mask = mask;
}

KTEST(fs_dcache, names_up_to_39_bytes_live_inline_longer_ones_apart)
{
	mounted m;
	char name[41];
	memset(name, 'n', 40);
	name[40] = 0;
	dentry *d40 = d_alloc_name(m.root, name);
	name[39] = 0;
	dentry *d39 = d_alloc_name(m.root, name);
	KT_EXPECT_TRUE(d39->d_name.name == d39->d_iname);
	KT_EXPECT_EQ(d39->d_name.len, 39u);
	KT_EXPECT_EQ(d39->d_iname[39], 0);
	KT_EXPECT_FALSE(d40->d_name.name == d40->d_iname);
	KT_EXPECT_EQ(d40->d_name.len, 40u);
	KT_EXPECT_EQ(d40->d_name.name[40], 0);
	KT_EXPECT_EQ(d39->d_parent, m.root);
	/* The instance's and the mount's, and one per child. */
	KT_EXPECT_EQ(m.root->d_count, 4u);
	dput(d39);
	dput(d40);
	KT_EXPECT_EQ(m.root->d_count, 2u);
}

KTEST(fs_dcache, a_hashed_name_is_found_and_a_negative_one_records_absence)
{
	mounted m;
	int before = nr_dentry;
	dentry *d = m.child(m.root, "file", 20);
	KT_EXPECT_TRUE(d->d_flags & DCACHE_RCUACCESS);
	hashed_name q = qname("file");
	dentry *found = d_lookup(m.root, &q);
	KT_EXPECT_EQ(found, d);
	KT_EXPECT_EQ(d->d_count, 2u);
	dput(found);
	KT_EXPECT_TRUE(hlist_entry(d->d_inode->i_dentry.first, dentry, d_alias) == d);

	/* Same name elsewhere, other names here: not found. */
	dentry *dir = m.child(m.root, "dir", 21, S_IFDIR | 0755);
	KT_EXPECT_NULL(d_lookup(dir, &q));
	hashed_name other = qname("fil");
	KT_EXPECT_NULL(d_lookup(m.root, &other));

	dentry *neg = d_alloc_name(m.root, "missing");
	d_add(neg, nullptr);
	hashed_name mq = qname("missing");
	found = d_lookup(m.root, &mq);
	KT_EXPECT_EQ(found, neg);
	KT_EXPECT_NULL(found->d_inode);
	dput(found);
	KT_EXPECT_EQ(find_inode_number(m.root, &q), 20ul);
	KT_EXPECT_EQ(find_inode_number(m.root, &mq), 0ul);

	/* Lock-free: no reference, and the count a walker checks later. */
	unsigned seq = 99;
	KT_EXPECT_EQ(__d_lookup_rcu(m.root, &q, &seq, m.root->d_inode), d);
	KT_EXPECT_EQ(seq, d->d_seq.sequence);
	KT_EXPECT_EQ(d->d_count, 1u);

	dput(neg);
	dput(dir);
	dput(d);
	KT_EXPECT_EQ(nr_dentry, before + 3);
	KT_EXPECT_EQ(m.sb->s_nr_dentry_unused, 3);
}

namespace {

char fold(char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : c; }

int compares;
bool rename_during_compare;

int ci_hash(const dentry *, const inode *, hashed_name *q)
{
	u32 h = 0;
	for (unsigned i = 0; i < q->len; i++) {
		u32 ch = (unsigned char)fold(q->name[i]);
		h = (h + (ch << 4) + (ch >> 4)) * 11;
	}
	q->hash = h;
	return 0;
}

int ci_compare(const dentry *, const inode *, const dentry *, const inode *, unsigned len, const char *str,
	       const hashed_name *name)
{
	compares++;
	if (rename_during_compare && compares == 1) {
		/* A rename elsewhere while the lookup walks. */
		write_seqcount_begin(&rename_lock);
		write_seqcount_end(&rename_lock);
	}
	if (len != name->len)
		return 1;
	for (unsigned i = 0; i < len; i++)
		if (fold(str[i]) != fold(name->name[i]))
			return 1;
	return 0;
}

const dentry_operations ci_ops = { .d_hash = ci_hash, .d_compare = ci_compare };

} // namespace

KTEST(fs_dcache, the_parent_compare_finds_another_case_and_a_miss_during_a_rename_is_repeated)
{
	mounted m;
	dentry *dir = d_alloc_name(m.root, "ci");
	d_add(dir, m.new_file(30, S_IFDIR | 0755));
	d_set_d_op(dir, &ci_ops);
	KT_EXPECT_EQ(dir->d_flags & DCACHE_OP_FLAGS, DCACHE_OP_HASH | DCACHE_OP_COMPARE);

	hashed_name stored = qname("Readme");
	ci_hash(dir, nullptr, &stored);
	dentry *child = d_alloc(dir, &stored);
	d_add(child, m.new_file(31));

	hashed_name want = qname("README");
	dentry *found = d_hash_and_lookup(dir, &want);
	KT_EXPECT_EQ(found, child);
	dput(found);

	/* Without the flag the same hash finds nothing: the bytes differ. */
	dir->d_flags &= ~DCACHE_OP_COMPARE;
	KT_EXPECT_NULL(d_lookup(dir, &want));
	dir->d_flags |= DCACHE_OP_COMPARE;

	/* A miss while rename_lock moved is looked up again; a hit is returned at once. */
	hashed_name miss = qname("READMF");
	miss.hash = want.hash;
	compares = 0;
	rename_during_compare = true;
	KT_EXPECT_NULL(d_lookup(dir, &miss));
	KT_EXPECT_GE(compares, 2);
	compares = 0;
	found = d_lookup(dir, &want);
	rename_during_compare = false;
	KT_EXPECT_EQ(found, child);
	KT_EXPECT_EQ(compares, 1);
	dput(found);
	dput(child);
	dput(dir);
}

KTEST(fs_dcache, the_last_put_caches_a_hashed_dentry_and_kills_an_unhashed_one_with_its_parent)
{
	mounted m;
	dentry *d = m.child(m.root, "kept", 40);
	dput(d);
	KT_EXPECT_EQ(d->d_count, 0u);
	KT_EXPECT_TRUE(d->d_flags & DCACHE_REFERENCED);
	KT_EXPECT_TRUE(on_list(&d->d_lru, &m.sb->s_dentry_lru));
	KT_EXPECT_EQ(m.sb->s_nr_dentry_unused, 1);
	/* Used and put again: it stays where it is, listed once. */
	dget(d);
	dput(d);
	KT_EXPECT_EQ(m.sb->s_nr_dentry_unused, 1);
	KT_EXPECT_EQ(d->d_lru.next, &m.sb->s_dentry_lru);

	/* An unhashed directory holding an unhashed child: the child's last put kills both. */
	int before = nr_dentry;
	dentry *dir = d_alloc_name(m.root, "tmpdir");
	d_instantiate(dir, m.new_file(41, S_IFDIR | 0755));
	dentry *leaf = d_alloc_name(dir, "leaf");
	d_instantiate(leaf, m.new_file(42));
	dput(dir);
	KT_EXPECT_EQ(dir->d_count, 1u);
	unsigned root_count = m.root->d_count;
	int evicted = c.evict;
	dput(leaf);
	KT_EXPECT_EQ(nr_dentry, before);
	KT_EXPECT_EQ(m.root->d_count, root_count - 1);
	/* Their inodes, linked and hashed, stay cached. */
	KT_EXPECT_EQ(c.evict, evicted);
}

namespace {

int deletes_asked;
int keep_unless_asked(const dentry *)
{
	deletes_asked++;
	return 0;
}
const dentry_operations asking_ops = { .d_delete = keep_unless_asked };

} // namespace

KTEST(fs_dcache, the_last_put_asks_the_delete_operation_of_a_hashed_and_an_unhashed_dentry)
{
	mounted m;
	dentry *hashed = m.child(m.root, "asked", 45);
	d_set_d_op(hashed, &asking_ops);
	dentry *loose = d_alloc_name(m.root, "loose");
	d_set_d_op(loose, &asking_ops);
	int before = nr_dentry;
	deletes_asked = 0;
	dget(hashed);
	dput(hashed);
	KT_EXPECT_EQ(deletes_asked, 0); /* not the last reference */
	dput(hashed);
	KT_EXPECT_EQ(deletes_asked, 1);
	KT_EXPECT_TRUE(on_list(&hashed->d_lru, &m.sb->s_dentry_lru));
	dput(loose);
	KT_EXPECT_EQ(deletes_asked, 2);
	KT_EXPECT_EQ(nr_dentry, before - 1);
}

KTEST(fs_dcache, unhashing_a_directory_prunes_its_unused_children_and_spares_a_shared_one)
{
	mounted m;
	for (unsigned users = 1; users <= 2; users++) {
		dentry *dir = m.child(m.root, users == 1 ? "sole" : "shared", 70 + users, S_IFDIR | 0755);
		dput(m.child(dir, "idle", 80 + users));
		if (users == 2)
			dget(dir);
		int before = nr_dentry;
		dentry_unhash(dir);
		KT_EXPECT_EQ(nr_dentry, before - 1);
		KT_EXPECT_EQ(dir->d_count, users);
		KT_EXPECT_EQ(d_unhashed(dir), (users == 1));
		if (users == 2)
			dput(dir);
		dput(dir);
	}
}

KTEST(fs_dcache, delete_makes_a_sole_user_negative_and_unhashes_a_shared_one)
{
	mounted m;
	dentry *sole = m.child(m.root, "sole", 50);
	inode *i = sole->d_inode;
	clear_nlink(i);
	sole->d_flags |= DCACHE_CANT_MOUNT;
	d_delete(sole);
	KT_EXPECT_NULL(sole->d_inode);
	KT_EXPECT_FALSE(d_unhashed(sole));
	KT_EXPECT_FALSE(sole->d_flags & DCACHE_CANT_MOUNT);
	KT_EXPECT_EQ(c.evict, 1);

	dentry *shared = m.child(m.root, "shared", 51);
	dget(shared);
	d_delete(shared);
	KT_EXPECT_NOT_NULL(shared->d_inode);
	KT_EXPECT_TRUE(d_unhashed(shared));
	dput(shared);
	KT_EXPECT_EQ(shared->d_count, 1u);
	/* The last put kills it; its inode, linked and hashed, is cached. */
	dput(shared);
	KT_EXPECT_EQ(c.evict, 1);
	inode *cached = ilookup(m.sb, 51);
	KT_EXPECT_NOT_NULL(cached);
	iput(cached);
	dput(sole);
}

KTEST(fs_dcache, make_root_with_no_inode_and_ops_of_null_touch_nothing)
{
	int before = nr_dentry;
	KT_EXPECT_NULL(d_make_root(nullptr));
	KT_EXPECT_EQ(nr_dentry, before);
	mounted m;
	dentry *d = d_alloc_name(m.root, "plain");
	d_set_d_op(d, nullptr);
	KT_EXPECT_EQ(d->d_flags, 0u);
	KT_EXPECT_NULL(d->d_op);
	KT_EXPECT_STREQ(reinterpret_cast<const char *>(m.root->d_name.name), "/");
	KT_EXPECT_EQ(m.root->d_name.len, 1u);
	dput(d);
}

KTEST(fs_dcache, find_alias_prefers_connected_names_and_skips_unhashed_files)
{
	mounted m;
	/* A directory whose only alias is a disconnected root. */
	inode *dir = m.new_file(60, S_IFDIR | 0755);
	dentry *anon = d_obtain_alias(dir);
	KT_ASSERT_FALSE(IS_ERR(anon));
	KT_EXPECT_TRUE(anon->d_flags & DCACHE_DISCONNECTED);
	KT_EXPECT_TRUE(IS_ROOT(anon));
	dentry *a = d_find_alias(dir);
	KT_EXPECT_EQ(a, anon);
	dput(a);
	/* An existing alias is handed back and the inode reference consumed. */
	ihold(dir);
	int count = dir->i_count;
	dentry *again = d_obtain_alias(dir);
	KT_EXPECT_EQ(again, anon);
	KT_EXPECT_EQ(dir->i_count, count - 1);
	dput(again);

	/* A file whose aliases are all unhashed. */
	dentry *f = d_alloc_name(m.root, "f");
	d_instantiate(f, m.new_file(61));
	KT_EXPECT_NULL(d_find_alias(f->d_inode));
	d_rehash(f);
	a = d_find_alias(f->d_inode);
	KT_EXPECT_EQ(a, f);
	dput(a);
	dput(f);
	dput(anon);
}

KTEST(fs_dcache, a_move_switches_names_in_each_of_four_ways)
{
	static const struct {
		unsigned dlen, tlen;
	} cases[] = { { 12, 60 }, { 60, 12 }, { 50, 70 }, { 5, 9 } };
	for (const auto &t : cases) {
		mounted m;
		char dn[80], tn[80];
		memset(dn, 'd', t.dlen);
		dn[t.dlen] = 0;
		memset(tn, 't', t.tlen);
		tn[t.tlen] = 0;
		dentry *from = m.child(m.root, dn, 70);
		dentry *dir = m.child(m.root, "dir", 71, S_IFDIR | 0755);
		dentry *target = d_alloc_name(dir, tn);
		d_add(target, nullptr);
		u32 thash = target->d_name.hash, dhash = from->d_name.hash;
		unsigned seq = from->d_seq.sequence;

		d_move(from, target);
		KT_EXPECT_STREQ(reinterpret_cast<const char *>(from->d_name.name), tn);
		KT_EXPECT_EQ(from->d_name.len, t.tlen);
		KT_EXPECT_EQ(from->d_name.hash, thash);
		KT_EXPECT_EQ(from->d_parent, dir);
		KT_EXPECT_EQ(target->d_parent, m.root);
		KT_EXPECT_EQ(target->d_name.hash, dhash);
		KT_EXPECT_TRUE(d_unhashed(target));
		KT_EXPECT_EQ(from->d_seq.sequence, seq + 2);
		/* Names held apart go with the dentry that took them; inline names are copied. */
		bool tlong = t.tlen >= DNAME_INLINE_LEN, dlong = t.dlen >= DNAME_INLINE_LEN;
		KT_EXPECT_EQ(from->d_name.name == from->d_iname, !tlong);
		if (tlong || dlong) {
			KT_EXPECT_STREQ(reinterpret_cast<const char *>(target->d_name.name), dn);
			KT_EXPECT_EQ(target->d_name.len, t.dlen);
			KT_EXPECT_EQ(target->d_name.name == target->d_iname, !dlong);
		} else {
			/* Both inline: the target keeps its own name. */
			KT_EXPECT_STREQ(reinterpret_cast<const char *>(target->d_name.name), tn);
		}
		hashed_name q = qname(tn);
		dentry *found = d_lookup(dir, &q);
		KT_EXPECT_EQ(found, from);
		dput(found);
		hashed_name old = qname(dn);
		KT_EXPECT_NULL(d_lookup(m.root, &old));
		dput(target);
		dput(from);
		dput(dir);
	}
}

KTEST(fs_dcache, splice_moves_a_disconnected_directory_into_place)
{
	mounted m;
	inode *dir = m.new_file(80, S_IFDIR | 0755);
	dentry *anon = d_obtain_alias(dir);
	dentry *d = d_alloc_name(m.root, "found");
	ihold(dir);
	dentry *res = d_splice_alias(dir, d);
	KT_EXPECT_EQ(res, anon);
	KT_EXPECT_EQ(anon->d_parent, m.root);
	KT_EXPECT_STREQ(reinterpret_cast<const char *>(anon->d_name.name), "found");
	KT_EXPECT_TRUE(hlist_empty(&m.sb->s_anon));
	hashed_name q = qname("found");
	dentry *found = d_lookup(m.root, &q);
	KT_EXPECT_EQ(found, anon);
	dput(found);
	dput(d);

	/* A file, or a directory with no alias: the dentry itself is bound and hashed. */
	dentry *f = d_alloc_name(m.root, "file");
	KT_EXPECT_NULL(d_splice_alias(m.new_file(81), f));
	KT_EXPECT_FALSE(d_unhashed(f));
	KT_EXPECT_EQ(f->d_inode->i_ino, 81ul);
	KT_EXPECT_EQ(d_splice_alias(ERR_PTR<inode>(-EIO), f), ERR_PTR<dentry>(-EIO));
	dput(f);
	dput(res);
	dput(anon);
}

KTEST(fs_dcache, materialise_refuses_to_make_a_loop)
{
	mounted m;
	dentry *top = m.child(m.root, "top", 90, S_IFDIR | 0755);
	dentry *sub = m.child(top, "sub", 91, S_IFDIR | 0755);
	/* The filesystem claims top's inode lives below sub too. */
	dentry *d = d_alloc_name(sub, "loop");
	ihold(top->d_inode);
	int count = top->d_inode->i_count;
	dentry *res = d_materialise_unique(d, top->d_inode);
	KT_EXPECT_EQ(res, ERR_PTR<dentry>(-ELOOP));
	KT_EXPECT_EQ(top->d_parent, m.root);
	KT_EXPECT_EQ(top->d_count, 2u);
	KT_EXPECT_TRUE(d_unhashed(d));
	KT_EXPECT_EQ(top->d_inode->i_count, count - 1);
	dput(d);

	/* A negative result is bound and hashed in place. */
	dentry *neg = d_alloc_name(sub, "none");
	KT_EXPECT_NULL(d_materialise_unique(neg, nullptr));
	KT_EXPECT_FALSE(d_unhashed(neg));
	dput(neg);
	dput(sub);
	dput(top);
}

KTEST(fs_dcache, add_ci_binds_a_cached_negative_entry_of_the_stored_case)
{
	mounted m;
	dentry *dir = m.child(m.root, "ci", 100, S_IFDIR | 0755);
	/* The stored name "Abc" is cached negative; a lookup of "abc" finds the file under it. */
	dentry *neg = d_alloc_name(dir, "Abc");
	d_add(neg, nullptr);
	dentry *asked = d_alloc_name(dir, "abc");
	hashed_name stored = qname("Abc");
	dentry *res = d_add_ci(asked, m.new_file(101), &stored);
	KT_ASSERT_FALSE(IS_ERR(res));
	KT_EXPECT_EQ(res, neg);
	KT_EXPECT_EQ(res->d_inode->i_ino, 101ul);
	KT_EXPECT_FALSE(d_unhashed(res));
	dentry *found = d_lookup(dir, &stored);
	KT_EXPECT_EQ(found, neg);
	dput(found);

	/* Not cached: a new dentry of the stored name. */
	hashed_name other = qname("Other");
	dentry *asked2 = d_alloc_name(dir, "other");
	dentry *fresh = d_add_ci(asked2, m.new_file(102), &other);
	KT_ASSERT_FALSE(IS_ERR(fresh));
	KT_EXPECT_STREQ(reinterpret_cast<const char *>(fresh->d_name.name), "Other");
	KT_EXPECT_EQ(fresh->d_inode->i_ino, 102ul);
	dput(fresh);
	dput(asked2);
	dput(res);
	dput(neg);
	dput(asked);
	dput(dir);
}

/* Memory returned while still linked as an alias: one bare warning, no text of its own. */
KTEST(fs_dcache, freeing_a_dentry_still_linked_as_an_alias_warns_once_without_text)
{
	kt_expect_warning("fs/dcache.cpp");
	mounted m;
	KT_ASSERT_NOT_NULL(m.sb);
	u64 mark = ring_mark();
	for (int i = 0; i < 2; i++) {
		hashed_name q = qname("stray");
		dentry *d = d_alloc(m.root, &q);
		KT_ASSERT_NOT_NULL(d);
		hlist_head stray = {};
		hlist_add_head(&d->d_alias, &stray);
		dput(d);
	}
	KT_EXPECT_EQ(logged_times(mark, "WARNING: at "), 1);
	KT_EXPECT_FALSE(ring_logged_since(mark, "alias list"));
}
