/*
 * Kernel objects and sets: references, naming, adding to sysfs and to a
 * set, the clean-up at the last put, and the namespace-type registry.
 */
#include <asm/atomic.h>
#include <asm/traps.h>
#include <qarno/bug.h>
#include <qarno/errno.h>
#include <qarno/kernel.h>
#include <qarno/kobject.h>
#include <qarno/printk.h>
#include <qarno/slab.h>
#include <qarno/string.h>

/* Guarded by a plain spin lock: nothing on this build. Outside the file only tests reach it. */
constinit const kobj_ns_type_operations *kobj_ns_ops_tbl[KOBJ_NS_TYPES];

namespace {

constexpr const char *KOBJECT_FILE = WARN_SITE("lib/kobject");
constexpr const char *KREF_FILE = WARN_SITE("include/qarno/kref");

void kobject_init_internal(kobject *kobj)
{
	kobj->kref = 1;
	INIT_LIST_HEAD(&kobj->entry);
	kobj->state_in_sysfs = 0;
	kobj->state_add_uevent_sent = 0;
	kobj->state_remove_uevent_sent = 0;
	kobj->state_initialized = 1;
}

int populate_dir(kobject *kobj)
{
	kobj_type *t = kobj->ktype;
	if (!t || !t->default_attrs)
		return 0;
	for (attribute **attr = t->default_attrs; *attr; attr++) {
		int error = sysfs_create_file(kobj, *attr);
		if (error)
			return error;
	}
	return 0;
}

int create_dir(kobject *kobj)
{
	int error = sysfs_create_dir(kobj);
	if (!error) {
		error = populate_dir(kobj);
		if (error)
			sysfs_remove_dir(kobj);
	}
	return error;
}

void kobj_kset_join(kobject *kobj)
{
	kobject_get(&kobj->kset->kobj);
	list_add_tail(&kobj->entry, &kobj->kset->list);
}

/* Only an object on its set's list holds the membership reference. */
void kobj_kset_leave(kobject *kobj)
{
	if (!kobj->kset || list_empty(&kobj->entry))
		return;
	list_del_init(&kobj->entry);
	kobject_put(&kobj->kset->kobj);
}

int kobject_add_internal(kobject *kobj)
{
	if (!kobj)
		return -ENOENT;
	if (!kobj->name || !kobj->name[0]) {
		warn_slowpath_fmt(KOBJECT_FILE, __LINE__, "kobject: (%p): attempted to be registered with empty name!\n",
				  kobj);
		return -EINVAL;
	}

	kobject *parent = kobject_get(kobj->parent);
	if (kobj->kset) {
		if (!parent)
			parent = kobject_get(&kobj->kset->kobj);
		kobj_kset_join(kobj);
		kobj->parent = parent;
	}

	int error = create_dir(kobj);
	if (!error) {
		kobj->state_in_sysfs = 1;
		return 0;
	}
	/* Reported before the parent reference goes: the message names the parent. */
	if (error == -EEXIST)
		warn_slowpath_fmt(KOBJECT_FILE, __LINE__,
				  "%s failed for %s with -EEXIST, don't try to register things with the same name in the same directory.\n",
				  "kobject_add_internal", kobject_name(kobj));
	else
		warn_slowpath_fmt(KOBJECT_FILE, __LINE__, "%s failed for %s (error: %d parent: %s)\n",
				  "kobject_add_internal", kobject_name(kobj), error,
				  parent ? kobject_name(parent) : "'none'");
	kobj_kset_leave(kobj);
	kobject_put(parent);
	kobj->parent = nullptr;
	return error;
}

int kobject_add_varg(kobject *kobj, kobject *parent, const char *fmt, va_list vargs)
{
	int retval = kobject_set_name_vargs(kobj, fmt, vargs);
	if (retval) {
		printk(KERN_ERR "kobject: can not set name properly!\n");
		return retval;
	}
	kobj->parent = parent;
	return kobject_add_internal(kobj);
}

void kobject_cleanup(kobject *kobj)
{
	kobj_type *t = kobj->ktype;
	const char *name = kobj->name;
	if (kobj->state_add_uevent_sent && !kobj->state_remove_uevent_sent)
		kobject_uevent(kobj, KOBJ_REMOVE);
	if (kobj->state_in_sysfs)
		kobject_del(kobj);
	if (t && t->release)
		t->release(kobj);
	kfree(name);
}

void dynamic_kobj_release(kobject *kobj) { kfree(kobj); }
void kset_release(kobject *kobj) { kfree(container_of(kobj, kset, kobj)); }

constinit kobj_type dynamic_kobj_ktype = { .release = dynamic_kobj_release, .sysfs_ops = &kobj_sysfs_ops };
constinit kobj_type kset_ktype = { .release = kset_release, .sysfs_ops = &kobj_sysfs_ops };

ssize_t kobj_attr_show(kobject *kobj, attribute *attr, char *buf)
{
	kobj_attribute *kattr = container_of(attr, kobj_attribute, attr);
	return kattr->show ? kattr->show(kobj, kattr, buf) : -EIO;
}

ssize_t kobj_attr_store(kobject *kobj, attribute *attr, const char *buf, size_t count)
{
	kobj_attribute *kattr = container_of(attr, kobj_attribute, attr);
	return kattr->store ? kattr->store(kobj, kattr, buf, count) : -EIO;
}

/* "DEVPATH_OLD=" and the object's path, for a move event; null when memory is short. */
char *devpath_old_string(kobject *kobj)
{
	char *devpath = kobject_get_path(kobj, GFP_KERNEL);
	if (!devpath)
		return nullptr;
	char *s = kasprintf(GFP_KERNEL, "DEVPATH_OLD=%s", devpath);
	kfree(devpath);
	return s;
}

} // namespace

constinit const sysfs_ops kobj_sysfs_ops = { .show = kobj_attr_show, .store = kobj_attr_store, .ns = nullptr };

kobject *kobject_get(kobject *kobj)
{
	if (kobj && atomic_add_return(1, &kobj->kref) == 1)
		warn_slowpath_null(KREF_FILE, 43);
	return kobj;
}

void kobject_put(kobject *kobj)
{
	if (!kobj)
		return;
	if (!kobj->state_initialized)
		warn_slowpath_fmt(KOBJECT_FILE, __LINE__,
				  "kobject: '%s' (%p): is not initialized, yet kobject_put() is being called.\n",
				  kobject_name(kobj), kobj);
	if (atomic_sub_return(1, &kobj->kref) == 0)
		kobject_cleanup(kobj);
}

void kobject_init(kobject *kobj, kobj_type *ktype)
{
	const char *err_str;
	if (!kobj) {
		err_str = "invalid kobject pointer!";
		goto error;
	}
	if (!ktype) {
		err_str = "must have a ktype to be initialized properly!\n";
		goto error;
	}
	if (kobj->state_initialized) {
		printk(KERN_ERR "kobject (%p): tried to init an initialized object, something is seriously wrong.\n", kobj);
		dump_stack();
	}
	kobject_init_internal(kobj);
	kobj->ktype = ktype;
	return;
error:
	printk(KERN_ERR "kobject (%p): %s\n", kobj, err_str);
	dump_stack();
}

int kobject_set_name_vargs(kobject *kobj, const char *fmt, va_list vargs)
{
	if (kobj->name && !fmt)
		return 0;
	char *name = kvasprintf(GFP_KERNEL, fmt, vargs);
	kfree(kobj->name);
	kobj->name = name;
	if (!name)
		return -ENOMEM;
	/* A name is one sysfs path component. */
	for (char *s = name; (s = strchr(s, '/')); s++)
		*s = '!';
	return 0;
}

int kobject_set_name(kobject *kobj, const char *fmt, ...)
{
	va_list args;
	va_start(args, fmt);
	int err = kobject_set_name_vargs(kobj, fmt, args);
	va_end(args);
	return err;
}

int kobject_add(kobject *kobj, kobject *parent, const char *fmt, ...)
{
	if (!kobj)
		return -EINVAL;
	if (!kobj->state_initialized) {
		printk(KERN_ERR "kobject '%s' (%p): tried to add an uninitialized object, something is seriously wrong.\n",
		       kobject_name(kobj), kobj);
		dump_stack();
		return -EINVAL;
	}
	va_list args;
	va_start(args, fmt);
	int retval = kobject_add_varg(kobj, parent, fmt, args);
	va_end(args);
	return retval;
}

int kobject_init_and_add(kobject *kobj, kobj_type *ktype, kobject *parent, const char *fmt, ...)
{
	kobject_init(kobj, ktype);
	va_list args;
	va_start(args, fmt);
	int retval = kobject_add_varg(kobj, parent, fmt, args);
	va_end(args);
	return retval;
}

kobject *kobject_create()
{
	kobject *kobj = static_cast<kobject *>(kmalloc(sizeof(*kobj), GFP_KERNEL | __GFP_ZERO));
	if (kobj)
		kobject_init(kobj, &dynamic_kobj_ktype);
	return kobj;
}

kobject *kobject_create_and_add(const char *name, kobject *parent)
{
	kobject *kobj = kobject_create();
	if (!kobj)
		return nullptr;
	int retval = kobject_add(kobj, parent, "%s", name);
	if (retval) {
		printk(KERN_WARNING "%s: kobject_add error: %d\n", "kobject_create_and_add", retval);
		kobject_put(kobj);
		return nullptr;
	}
	return kobj;
}

void kobject_del(kobject *kobj)
{
	if (!kobj)
		return;
	sysfs_remove_dir(kobj);
	kobj->state_in_sysfs = 0;
	kobj_kset_leave(kobj);
	kobject_put(kobj->parent);
	kobj->parent = nullptr;
}

int kobject_rename(kobject *kobj, const char *new_name)
{
	kobj = kobject_get(kobj);
	if (!kobj)
		return -EINVAL;
	if (!kobj->parent) {
		kobject_put(kobj);
		return -EINVAL;
	}
	int error = -ENOMEM;
	char *devpath_string = devpath_old_string(kobj);
	char *dup_name = devpath_string ? kstrdup(new_name, GFP_KERNEL) : nullptr;
	if (dup_name) {
		error = sysfs_rename_dir(kobj, new_name);
		if (!error) {
			char *envp[] = { devpath_string, nullptr };
			const char *old_name = kobj->name;
			kobj->name = dup_name;
			dup_name = const_cast<char *>(old_name);
			kobject_uevent_env(kobj, KOBJ_MOVE, envp);
		}
	}
	kfree(dup_name);
	kfree(devpath_string);
	kobject_put(kobj);
	return error;
}

int kobject_move(kobject *kobj, kobject *new_parent)
{
	kobj = kobject_get(kobj);
	if (!kobj)
		return -EINVAL;
	new_parent = kobject_get(new_parent);
	if (!new_parent && kobj->kset)
		new_parent = kobject_get(&kobj->kset->kobj);
	int error = -ENOMEM;
	char *devpath_string = devpath_old_string(kobj);
	if (devpath_string) {
		error = sysfs_move_dir(kobj, new_parent);
		if (!error) {
			char *envp[] = { devpath_string, nullptr };
			kobject *old_parent = kobj->parent;
			kobj->parent = new_parent;
			new_parent = nullptr;
			kobject_put(old_parent);
			kobject_uevent_env(kobj, KOBJ_MOVE, envp);
		}
	}
	kobject_put(new_parent);
	kfree(devpath_string);
	kobject_put(kobj);
	return error;
}

char *kobject_get_path(kobject *kobj, gfp_t gfp)
{
	int len = 1;
	for (kobject *k = kobj; k; k = k->parent) {
		if (!k->name)
			return nullptr;
		len += strlen(k->name) + 1;
	}
	if (!kobj)
		return nullptr;
	char *path = static_cast<char *>(kmalloc(len, gfp | __GFP_ZERO));
	if (!path)
		return nullptr;
	/* Filled from the end: the object's name last, each preceded by "/". */
	len--;
	for (kobject *k = kobj; k; k = k->parent) {
		int cur = strlen(k->name);
		len -= cur;
		memcpy(path + len, k->name, cur);
		path[--len] = '/';
	}
	return path;
}

void kset_init(kset *k)
{
	kobject_init_internal(&k->kobj);
	INIT_LIST_HEAD(&k->list);
}

int kset_register(kset *k)
{
	if (!k)
		return -EINVAL;
	kset_init(k);
	int err = kobject_add_internal(&k->kobj);
	if (err)
		return err;
	kobject_uevent(&k->kobj, KOBJ_ADD);
	return 0;
}

void kset_unregister(kset *k)
{
	if (k)
		kobject_put(&k->kobj);
}

kset *kset_create_and_add(const char *name, const kset_uevent_ops *uevent_ops, kobject *parent_kobj)
{
	kset *k = static_cast<kset *>(kmalloc(sizeof(*k), GFP_KERNEL | __GFP_ZERO));
	if (!k)
		return nullptr;
	if (kobject_set_name(&k->kobj, "%s", name) == 0) {
		k->uevent_ops = uevent_ops;
		k->kobj.parent = parent_kobj;
		k->kobj.ktype = &kset_ktype;
		k->kobj.kset = nullptr;
		if (kset_register(k) == 0)
			return k;
	}
	kfree(k->kobj.name);
	kfree(k);
	return nullptr;
}

kobject *kset_find_obj(kset *k, const char *name)
{
	for (list_head *l = k->list.next; l != &k->list; l = l->next) {
		kobject *obj = container_of(l, kobject, entry);
		if (obj->name && !strcmp(obj->name, name))
			return atomic_add_unless(&obj->kref, 1, 0) ? obj : nullptr;
	}
	return nullptr;
}

int kobj_ns_type_register(const kobj_ns_type_operations *ops)
{
	int type = ops->type;
	if (type <= KOBJ_NS_TYPE_NONE || type >= KOBJ_NS_TYPES)
		return -EINVAL;
	if (kobj_ns_ops_tbl[type])
		return -EBUSY;
	kobj_ns_ops_tbl[type] = ops;
	return 0;
}

int kobj_ns_type_registered(int type)
{
	return type > KOBJ_NS_TYPE_NONE && type < KOBJ_NS_TYPES && kobj_ns_ops_tbl[type];
}

const kobj_ns_type_operations *kobj_child_ns_ops(kobject *parent)
{
	if (parent && parent->ktype && parent->ktype->child_ns_type)
		return parent->ktype->child_ns_type(parent);
	return nullptr;
}

const kobj_ns_type_operations *kobj_ns_ops(kobject *kobj) { return kobj_child_ns_ops(kobj->parent); }

void *kobj_ns_grab_current(int type)
{
	return kobj_ns_type_registered(type) ? kobj_ns_ops_tbl[type]->grab_current_ns() : nullptr;
}

const void *kobj_ns_netlink(int type, sock *sk)
{
	return kobj_ns_type_registered(type) ? kobj_ns_ops_tbl[type]->netlink_ns(sk) : nullptr;
}

const void *kobj_ns_initial(int type)
{
	return kobj_ns_type_registered(type) ? kobj_ns_ops_tbl[type]->initial_ns() : nullptr;
}

void kobj_ns_drop(int type, void *ns)
{
	if (kobj_ns_type_registered(type) && kobj_ns_ops_tbl[type]->drop_ns)
		kobj_ns_ops_tbl[type]->drop_ns(ns);
}
