/* Kernel objects and sets: naming, paths, adding and its failures, references, the last put, sets and namespace types. */
#include <qarno/errno.h>
#include <qarno/ktest.h>
#include <qarno/slab.h>
#include "kobject_fixture.h"
#include "tests/ktest/console_text.h"
#include "tests/ktest/exported.h"

KTEST(lib_kobject, names_replace_slashes_and_a_null_format_keeps_the_name)
{
	tobj t;
	tobj_init(&t);
	KT_ASSERT_EQ(kobject_set_name(&t.kobj, "%s/%s", "a", "b"), 0);
	KT_EXPECT_STREQ(kobject_name(&t.kobj), "a!b");
	const char *fmt = nullptr;
	KT_EXPECT_EQ(kobject_set_name(&t.kobj, fmt), 0);
	KT_EXPECT_STREQ(kobject_name(&t.kobj), "a!b");
	kobject_put(&t.kobj);
	KT_EXPECT_EQ(t.releases, 1);
	KT_EXPECT_STREQ(t.name_at_release, "a!b");
}

KTEST(lib_kobject, path_runs_from_the_top_and_an_unnamed_ancestor_gives_none)
{
	tobj a, b, c;
	tobj_init(&a);
	tobj_init(&b);
	tobj_init(&c);
	kobject_set_name(&a.kobj, "a");
	kobject_set_name(&b.kobj, "b");
	kobject_set_name(&c.kobj, "c");
	b.kobj.parent = &a.kobj;
	c.kobj.parent = &b.kobj;
	char *path = kobject_get_path(&c.kobj, GFP_KERNEL);
	KT_ASSERT_NOT_NULL(path);
	KT_EXPECT_STREQ(path, "/a/b/c");
	kfree(path);
	kfree(a.kobj.name);
	a.kobj.name = nullptr;
	KT_EXPECT_NULL(kobject_get_path(&c.kobj, GFP_KERNEL));
	kfree(b.kobj.name);
	kfree(c.kobj.name);
}

KTEST(lib_kobject, a_set_member_without_parent_goes_under_the_set_and_references_it_twice)
{
	kset *set = kset_create_and_add("qset", nullptr, nullptr);
	KT_ASSERT_NOT_NULL(set);
	KT_EXPECT_EQ(set->kobj.kref, 1);
	tobj t;
	tobj_init(&t);
	t.kobj.kset = set;
	KT_ASSERT_EQ(kobject_add(&t.kobj, nullptr, "m%d", 1), 0);
	KT_EXPECT_EQ(t.kobj.parent, &set->kobj);
	KT_EXPECT_EQ(set->kobj.kref, 3);
	KT_EXPECT_EQ(set->list.next, &t.kobj.entry);
	KT_EXPECT_TRUE(t.kobj.state_in_sysfs);
	KT_EXPECT_NOT_NULL(t.kobj.sd);
	KT_EXPECT_EQ(sysfs_child(&set->kobj, "m1"), t.kobj.sd);

	kobject *found = kset_find_obj(set, "m1");
	KT_EXPECT_EQ(found, &t.kobj);
	KT_EXPECT_EQ(t.kobj.kref, 2);
	kobject_put(found);
	KT_EXPECT_NULL(kset_find_obj(set, "m2"));

	kobject_del(&t.kobj);
	KT_EXPECT_EQ(set->kobj.kref, 1);
	KT_EXPECT_TRUE(list_empty(&set->list));
	KT_EXPECT_NULL(t.kobj.parent);
	kobject_put(&t.kobj);
	KT_EXPECT_EQ(t.releases, 1);
	kset_unregister(set);
}

KTEST(lib_kobject, adding_an_empty_name_or_a_duplicate_fails_with_its_warning)
{
	kt_expect_warning("kobject_add_internal");
	kt_expect_warning("sysfs_add_one");
	kset *set = kset_create_and_add("dups", nullptr, nullptr);
	KT_ASSERT_NOT_NULL(set);
	tobj t;
	tobj_init(&t);
	size_t mark = log_mark();
	KT_EXPECT_EQ(kobject_add(&t.kobj, &set->kobj, "%s", ""), -EINVAL);
	KT_EXPECT_TRUE(logged_since(mark, "attempted to be registered with empty name!"));
	KT_EXPECT_TRUE(logged_since(mark, "WARNING: at /usr/src/kernel/lib/kobject:"));

	tobj first, second;
	tobj_init(&first);
	tobj_init(&second);
	first.kobj.kset = second.kobj.kset = set;
	KT_ASSERT_EQ(kobject_add(&first.kobj, nullptr, "same"), 0);
	mark = log_mark();
	KT_EXPECT_EQ(kobject_add(&second.kobj, nullptr, "same"), -EEXIST);
	KT_EXPECT_TRUE(logged_since(mark, "kobject_add_internal failed for same with -EEXIST, don't try to register "
					  "things with the same name in the same directory.\n"));
	KT_EXPECT_TRUE(list_empty(&second.kobj.entry));
	KT_EXPECT_NULL(second.kobj.parent);
	KT_EXPECT_FALSE(second.kobj.state_in_sysfs);
	/* The set's own, the first member's parent and membership references. */
	KT_EXPECT_EQ(set->kobj.kref, 3);

	/* A failing attribute file (here a second of one name) takes the directory away again; the path names the parent. */
	static attribute fails = { "fails", 0444 };
	static attribute *attrs[] = { &fails, &fails, nullptr };
	static kobj_type with_attrs = { .release = tobj_release, .default_attrs = attrs };
	tobj third;
	memset(&third, 0, sizeof(third));
	mark = log_mark();
	KT_EXPECT_EQ(kobject_init_and_add(&third.kobj, &with_attrs, &first.kobj, "third"), -EEXIST);
	KT_EXPECT_TRUE(logged_since(mark, "sysfs: cannot create duplicate filename '/dups/same/third/fails'\n"));
	KT_EXPECT_TRUE(logged_since(mark, "kobject_add_internal failed for third with -EEXIST, don't try to register "
					  "things with the same name in the same directory.\n"));
	KT_EXPECT_NULL(third.kobj.sd);
	KT_EXPECT_NULL(sysfs_child(&first.kobj, "third"));
	KT_EXPECT_EQ(first.kobj.kref, 1);

	kobject_put(&t.kobj);
	kobject_put(&second.kobj);
	kobject_put(&third.kobj);
	kobject_put(&first.kobj);
	KT_EXPECT_EQ(set->kobj.kref, 1);
	kset_unregister(set);
}

KTEST(lib_kobject, the_last_put_sends_remove_then_deletes_then_releases_then_frees_the_name)
{
	kset *set = kset_create_and_add("order", nullptr, nullptr);
	KT_ASSERT_NOT_NULL(set);
	tobj t;
	tobj_init(&t);
	t.kobj.kset = set;
	KT_ASSERT_EQ(kobject_add(&t.kobj, nullptr, "o"), 0);
	uevents::listen(true);
	KT_EXPECT_EQ(kobject_uevent(&t.kobj, KOBJ_ADD), 0);
	int sent = uevents::received();
	kobject_put(&t.kobj);
	uevents::listen(false);
	KT_EXPECT_EQ(t.releases, 1);
	KT_EXPECT_EQ(t.broadcasts_before_release, sent + 1);
	KT_EXPECT_TRUE(t.rmdir_before_release);
	KT_EXPECT_STREQ(t.name_at_release, "o");
	KT_EXPECT_EQ(memcmp(uevents::last().data, "remove@/order/o", 16), 0);
	KT_EXPECT_EQ(set->kobj.kref, 1);
	kset_unregister(set);

	/* Never added: released without events or sysfs calls. */
	tobj u;
	tobj_init(&u);
	kobject_set_name(&u.kobj, "u");
	kobject_put(&u.kobj);
	KT_EXPECT_EQ(u.releases, 1);
	KT_EXPECT_NULL(sysfs_child(nullptr, "u"));
	KT_EXPECT_EQ(uevents::received(), sent + 1);
}

KTEST(lib_kobject, find_obj_stops_at_the_first_name_even_when_it_is_being_released)
{
	kset *set = kset_create_and_add("find", nullptr, nullptr);
	KT_ASSERT_NOT_NULL(set);
	tobj a, b;
	tobj_init(&a);
	tobj_init(&b);
	a.kobj.kset = b.kobj.kset = set;
	KT_ASSERT_EQ(kobject_add(&a.kobj, nullptr, "x"), 0);
	KT_ASSERT_EQ(kobject_add(&b.kobj, &a.kobj, "x"), 0);
	KT_EXPECT_EQ(kset_find_obj(set, "x"), &a.kobj);
	kobject_put(&a.kobj);
	a.kobj.kref = 0;
	KT_EXPECT_NULL(kset_find_obj(set, "x"));
	KT_EXPECT_EQ(a.kobj.kref, 0);
	a.kobj.kref = 1;
	kobject_del(&b.kobj);
	kobject_put(&b.kobj);
	kobject_put(&a.kobj);
	KT_EXPECT_EQ(a.releases, 1);
	KT_EXPECT_EQ(b.releases, 1);
	kset_unregister(set);
}

KTEST(lib_kobject, rename_and_move_send_move_with_the_old_path)
{
	tobj p, q, t;
	tobj_init(&p);
	tobj_init(&q);
	tobj_init(&t);
	kset *set = kset_create_and_add("mv", nullptr, nullptr);
	KT_ASSERT_NOT_NULL(set);
	p.kobj.kset = q.kobj.kset = t.kobj.kset = set;
	KT_ASSERT_EQ(kobject_add(&p.kobj, nullptr, "p"), 0);
	KT_ASSERT_EQ(kobject_add(&q.kobj, nullptr, "q"), 0);
	KT_ASSERT_EQ(kobject_add(&t.kobj, &p.kobj, "t"), 0);

	uevents::listen(true);
	KT_EXPECT_EQ(kobject_rename(&t.kobj, "r/s"), 0);
	KT_EXPECT_STREQ(kobject_name(&t.kobj), "r/s");
	KT_EXPECT_EQ(t.kobj.kref, 1);
	const char *vars = reinterpret_cast<const char *>(uevents::last().data);
	KT_EXPECT_STREQ(vars, "move@/mv/p/r/s");
	KT_EXPECT_TRUE(broadcast_has("DEVPATH_OLD=/mv/p/t"));

	KT_EXPECT_EQ(kobject_move(&t.kobj, &q.kobj), 0);
	KT_EXPECT_EQ(t.kobj.parent, &q.kobj);
	KT_EXPECT_EQ(p.kobj.kref, 1);
	KT_EXPECT_EQ(q.kobj.kref, 2);
	vars = reinterpret_cast<const char *>(uevents::last().data);
	KT_EXPECT_STREQ(vars, "move@/mv/q/r/s");
	KT_EXPECT_TRUE(broadcast_has("DEVPATH_OLD=/mv/p/r/s"));

	/* A move to no parent goes under the set. */
	KT_EXPECT_EQ(kobject_move(&t.kobj, nullptr), 0);
	KT_EXPECT_EQ(t.kobj.parent, &set->kobj);
	KT_EXPECT_EQ(q.kobj.kref, 1);
	uevents::listen(false);

	/* Without a parent, nothing changes. */
	tobj lone;
	tobj_init(&lone);
	kobject_set_name(&lone.kobj, "lone");
	KT_EXPECT_EQ(kobject_rename(&lone.kobj, "other"), -EINVAL);
	KT_EXPECT_EQ(lone.kobj.kref, 1);
	KT_EXPECT_STREQ(kobject_name(&lone.kobj), "lone");
	KT_EXPECT_EQ(kobject_rename(nullptr, "x"), -EINVAL);
	KT_EXPECT_EQ(kobject_move(nullptr, nullptr), -EINVAL);
	kobject_put(&lone.kobj);
	kobject_put(&t.kobj);
	kobject_put(&q.kobj);
	kobject_put(&p.kobj);
	kset_unregister(set);
}

KTEST(lib_kobject, misuse_is_reported_and_refused)
{
	kt_expect_warning("kobject_put");
	kt_expect_warning("sysfs_add_one");
	kt_expect_warning("kobject_add_internal");
	kt_expect_warning("kobject_get");
	size_t mark = log_mark();
	kobject_init(nullptr, &tobj_ktype);
	KT_EXPECT_TRUE(logged_since(mark, "): invalid kobject pointer!\n"));
	tobj t;
	memset(&t, 0, sizeof(t));
	kobject_init(&t.kobj, nullptr);
	KT_EXPECT_TRUE(logged_since(mark, "): must have a ktype to be initialized properly!\n"));
	KT_EXPECT_FALSE(t.kobj.state_initialized);
	KT_EXPECT_EQ(kobject_add(&t.kobj, nullptr, "x"), -EINVAL);
	KT_EXPECT_TRUE(logged_since(mark, "tried to add an uninitialized object, something is seriously wrong.\n"));
	KT_EXPECT_EQ(kobject_add(nullptr, nullptr, "x"), -EINVAL);
	t.kobj.kref = 2;
	kobject_put(&t.kobj);
	KT_EXPECT_TRUE(logged_since(mark, "kobject: '(null)' ("));
	KT_EXPECT_TRUE(logged_since(mark, "): is not initialized, yet kobject_put() is being called.\n"));
	KT_EXPECT_EQ(t.kobj.kref, 1);

	tobj_init(&t);
	mark = log_mark();
	kobject_init(&t.kobj, &tobj_ktype);
	KT_EXPECT_TRUE(logged_since(mark, "tried to init an initialized object, something is seriously wrong.\n"));
	KT_EXPECT_EQ(t.kobj.kref, 1);

	/* The top already holds "dupe": the helper reports the failure and gives nothing. */
	kobject *one = kobject_create_and_add("dupe", nullptr);
	KT_ASSERT_NOT_NULL(one);
	mark = log_mark();
	KT_EXPECT_NULL(kobject_create_and_add("dupe", nullptr));
	KT_EXPECT_TRUE(logged_since(mark, "kobject_create_and_add: kobject_add error: -17\n"));
	kobject_put(one);

	/* A get from a count of 0 is reported and counts anyway. */
	t.kobj.kref = 0;
	mark = log_mark();
	KT_EXPECT_EQ(kobject_get(&t.kobj), &t.kobj);
	KT_EXPECT_TRUE(logged_since(mark, "WARNING: at /usr/src/kernel/include/qarno/kref:43 "));
	KT_EXPECT_EQ(t.kobj.kref, 1);
	KT_EXPECT_NULL(kobject_get(nullptr));
	kobject_put(&t.kobj);
	KT_EXPECT_EQ(t.releases, 1);
}

KTEST(lib_kobject, plain_attributes_without_callbacks_give_eio)
{
	static kobj_attribute none = { { "none", 0644 }, nullptr, nullptr };
	char buf[8];
	KT_EXPECT_EQ(kobj_sysfs_ops.show(nullptr, &none.attr, buf), -EIO);
	KT_EXPECT_EQ(kobj_sysfs_ops.store(nullptr, &none.attr, "1", 1), -EIO);
}

extern const kobj_ns_type_operations *kobj_ns_ops_tbl[KOBJ_NS_TYPES];

KTEST(lib_kobject, namespace_types_register_once_and_only_type_1)
{
	static kobj_ns_type_operations none = { KOBJ_NS_TYPE_NONE, nullptr, nullptr, nullptr, nullptr };
	static kobj_ns_type_operations net1 = { KOBJ_NS_TYPE_NET, nullptr, nullptr, nullptr, nullptr };
	static kobj_ns_type_operations net2 = { KOBJ_NS_TYPE_NET, nullptr, nullptr, nullptr, nullptr };
	/* The net class registers the network type at start-up: set it aside for the test. */
	KT_EXPECT_EQ(kobj_ns_type_registered(1), 1);
	KT_EXPECT_EQ(kobj_ns_type_register(&net1), -EBUSY);
	const kobj_ns_type_operations *boot = kobj_ns_ops_tbl[KOBJ_NS_TYPE_NET];
	kobj_ns_ops_tbl[KOBJ_NS_TYPE_NET] = nullptr;
	KT_EXPECT_EQ(kobj_ns_type_registered(1), 0);
	KT_EXPECT_EQ(kobj_ns_type_register(&none), -EINVAL);
	KT_EXPECT_EQ(kobj_ns_type_register(&net1), 0);
	KT_EXPECT_EQ(kobj_ns_type_register(&net2), -EBUSY);
	KT_EXPECT_EQ(kobj_ns_type_registered(1), 1);
	KT_EXPECT_EQ(kobj_ns_type_registered(2), 0);
	kobj_ns_drop(1, nullptr);
	kobj_ns_ops_tbl[KOBJ_NS_TYPE_NET] = boot;
}

/* Drivers add their own directories and groups to sysfs from a module. */
KTEST(lib_kobject, objects_and_sets_are_exported_to_modules)
{
	static const offered_symbol offered[] = {
		OFFERED(kobject_get), OFFERED(kobject_put), OFFERED(kobject_init), OFFERED(kobject_add),
		OFFERED(kobject_init_and_add), OFFERED(kobject_create), OFFERED(kobject_create_and_add),
		OFFERED(kobject_set_name), OFFERED(kobject_set_name_vargs), OFFERED(kobject_del),
		OFFERED(kobject_rename), OFFERED(kobject_move), OFFERED(kobject_get_path), OFFERED(kobj_sysfs_ops),
		OFFERED(kset_init), OFFERED(kset_register), OFFERED(kset_unregister), OFFERED(kset_create_and_add),
		OFFERED(kset_find_obj),
	};
	KT_EXPECT_STREQ(not_exported(offered, ARRAY_SIZE(offered)), "");
}
