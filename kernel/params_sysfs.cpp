/*
 * /sys/module: one directory per module that has parameters with files
 * or a version, each holding a "uevent" file, a "version" file when the
 * module declares one and a "parameters" group of one file per parameter.
 * The built-in ones are made at the subsystem level.
 */
#include <qarno/bug.h>
#include <qarno/errno.h>
#include <qarno/init.h>
#include <qarno/kernel.h>
#include <qarno/kobject.h>
#include <qarno/moduleparam.h>
#include <qarno/printk.h>
#include <qarno/slab.h>
#include <qarno/string.h>

/* The group and its files; attrs[] and grp.attrs grow together, the list ended by null. */
struct module_param_attrs {
	// Number of entries in attrs[]; grp.attrs has one more slot for the ending null.
	unsigned num;
	attribute_group grp;
	// Held inline, so growing the block moves each entry and every pointer to one has to be built
	// again.
	param_attribute attrs[];
};

// Null until param_sysfs_init has run; locate_module_kobject needs it.
constinit kset *module_kset;
constinit bool module_sysfs_initialized;

// Sysfs passes only the generic parts, and container_of steps out to the structures around them.
// This holds only if each object of this type sits in a module_kobject and each of its files in a
// module_attribute.
static ssize_t module_attr_show(kobject *kobj, attribute *attr, char *buf)
{
	auto *mattr = container_of(attr, module_attribute, attr);
	if (!mattr->show)
		return -EIO;
	return mattr->show(mattr, container_of(kobj, module_kobject, kobj), buf);
}

static ssize_t module_attr_store(kobject *kobj, attribute *attr, const char *buf, size_t len)
{
	auto *mattr = container_of(attr, module_attribute, attr);
	// The version file is such a case: it has a show function and no store.
	if (!mattr->store)
		return -EIO;
	return mattr->store(mattr, container_of(kobj, module_kobject, kobj), buf, len);
}

static constinit const sysfs_ops module_sysfs_ops = {
	.show = module_attr_show,
	.store = module_attr_store,
	.ns = nullptr,
};

/* Built-in module objects live as long as the system; a loaded module's memory goes with the module. */
constinit kobj_type module_ktype = { .release = nullptr, .sysfs_ops = &module_sysfs_ops };

// Lets only module objects announce themselves; anything of another type in the set sends no
// event.
static int uevent_filter(kset *, kobject *kobj) { return kobj->ktype == &module_ktype; }

static constinit const kset_uevent_ops module_uevent_ops = { .filter = uevent_filter, .name = nullptr, .uevent = nullptr };

static ssize_t store_uevent(module_attribute *, module_kobject *mk, const char *buffer, size_t count)
{
	kobject_action action;
	// Text that names no action sends nothing, yet the write still counts as consumed.
	if (kobject_action_type(buffer, count, &action) == 0)
		kobject_uevent(&mk->kobj, action);
	return ssize_t(count);
}

constinit module_attribute module_uevent = { { "uevent", 0200 }, nullptr, store_uevent };

// Finds the module's object or makes it, so a module with several parameters and a version shares
// one directory. On success the caller holds a reference and must drop it with kobject_put.
static module_kobject *locate_module_kobject(const char *name)
{
	if (kobject *kobj = kset_find_obj(module_kset, name))
		return container_of(kobj, module_kobject, kobj);
	// Zeroed memory matters: add_sysfs_param takes a null mp to mean that there is no group yet.
	auto *mk = static_cast<module_kobject *>(kmalloc(sizeof(module_kobject), GFP_KERNEL | __GFP_ZERO));
	if (!mk)
		return nullptr;
	// Set before the object is added: no parent is passed, so the set supplies the directory in
	// which it appears.
	mk->kobj.kset = module_kset;
	int err = kobject_init_and_add(&mk->kobj, &module_ktype, nullptr, "%s", name);
	if (!err)
		err = sysfs_create_file(&mk->kobj, &module_uevent.attr);
	if (err) {
		kobject_put(&mk->kobj);
		printk(KERN_CRIT "Adding module '%s' to sysfs failed (%d), the system may be unstable.\n", name, err);
		return nullptr;
	}
	/* The caller's reference, as the find above gives one; the first stays with the set. */
	kobject_get(&mk->kobj);
	return mk;
}

// Adds one entry by building a larger block and freeing the old one. The group must not be
// registered in sysfs during the call, since its files point into the old block. On failure the
// old block is freed too and mp becomes null, so earlier entries are lost as well.
static int add_sysfs_param(module_kobject *mk, const kernel_param *kp, const char *name)
{
	module_param_attrs *old = mk->mp;
	unsigned num = old ? old->num : 0;
	module_param_attrs *mp = static_cast<module_param_attrs *>(
		kmalloc(sizeof(module_param_attrs) + (num + 1) * sizeof(param_attribute), GFP_KERNEL | __GFP_ZERO));
	// Room for the old entries, the new one and the null: with two present, four slots.
	auto **list = static_cast<attribute **>(kmalloc((num + 2) * sizeof(attribute *), GFP_KERNEL));
	if (!mp || !list) {
		kfree(mp);
		kfree(list);
		if (old)
			kfree(old->grp.attrs);
		kfree(old);
		mk->mp = nullptr;
		return -ENOMEM;
	}
	if (old)
		memcpy(mp->attrs, old->attrs, num * sizeof(param_attribute));
	param_attribute *pa = &mp->attrs[num];
	// Keeps the pointer to the name, so the string must outlive the file.
	pa->mattr.attr = { name, kp->perm };
	pa->mattr.show = param_attr_show;
	pa->mattr.store = param_attr_store;
	pa->param = kp;
	mp->num = num + 1;
	// Starts from 0 and not from the new entry, because the copied entries have new addresses too.
	for (unsigned i = 0; i <= num; i++)
		list[i] = &mp->attrs[i].mattr.attr;
	list[num + 1] = nullptr;
	mp->grp = { "parameters", nullptr, list };
	if (old)
		kfree(old->grp.attrs);
	kfree(old);
	mk->mp = mp;
	return 0;
}

// The list goes first, as the pointer to it is stored in the block freed next.
static void free_module_param_attrs(module_kobject *mk)
{
	if (mk->mp)
		kfree(mk->mp->grp.attrs);
	kfree(mk->mp);
	mk->mp = nullptr;
}

int module_param_sysfs_setup(module *mod, const kernel_param *kparam, unsigned num_params)
{
	module_kobject *mk = module_kobj(mod);
	bool params = false;
	for (unsigned i = 0; i < num_params; i++) {
		// A permission of 0 means that the parameter has no file.
		if (!kparam[i].perm)
			continue;
		// No cleanup is needed on error: add_sysfs_param has already released the entries gathered
		// so far.
		int err = add_sysfs_param(mk, &kparam[i], kparam[i].name);
		if (err)
			return err;
		params = true;
	}
	// Without a visible parameter mp was never built, and the group creation below would
	// dereference it.
	if (!params)
		return 0;
	// Registered once after the loop, so the block may move freely while it grows.
	int err = sysfs_create_group(&mk->kobj, &mk->mp->grp);
	if (err)
		free_module_param_attrs(mk);
	return err;
}

void module_param_sysfs_remove(module *mod)
{
	module_kobject *mk = module_kobj(mod);
	if (mk->mp) {
		// The files leave sysfs before their memory is freed; the other order would leave sysfs
		// pointing at freed attributes.
		sysfs_remove_group(&mk->kobj, &mk->mp->grp);
		free_module_param_attrs(mk);
	}
}

static void kernel_add_sysfs_param(const char *name, const kernel_param *kparam, size_t name_skip)
{
	module_kobject *mk = locate_module_kobject(name);
	if (!mk)
		return;
	/* The group is made again with the new file in it. */
	if (mk->mp)
		sysfs_remove_group(&mk->kobj, &mk->mp->grp);
	int err = add_sysfs_param(mk, kparam, kparam->name + name_skip);
	// A built-in parameter that cannot be added stops the boot.
	BUG_ON(err);
	err = sysfs_create_group(&mk->kobj, &mk->mp->grp);
	BUG_ON(err);
	kobject_uevent(&mk->kobj, KOBJ_ADD);
	// Gives back the reference from locate_module_kobject; the object stays alive through its
	// first one.
	kobject_put(&mk->kobj);
}

constexpr module_version_attribute builtin_version(const char *module_name, const char *version)
{
	return { { { "version", 0444 }, __modver_version_show, nullptr }, module_name, version };
}

/* What the built-in modules declare as their versions. */
static constinit module_version_attribute builtin_versions[] = {
	builtin_version("ubifs", "1"),      builtin_version("xz_dec", "1.0"),  builtin_version("eeprom_93cx6", "1.0"),
	builtin_version("sg", "3.5.34"),    builtin_version("libata", "3.00"), builtin_version("ubi", "1"),
	builtin_version("bcmemac", "3.0"),  builtin_version("zd1201", "0.15"), builtin_version("mwifiex", "1.0"),
	builtin_version("uinput", "0.3"),   builtin_version("tcp_cubic", "2.3"),
};

static void version_sysfs_builtin()
{
	for (module_version_attribute &vattr : builtin_versions) {
		module_kobject *mk = locate_module_kobject(vattr.module_name);
		if (!mk)
			continue;
		int err = sysfs_create_file(&mk->kobj, &vattr.mattr.attr);
		BUG_ON(err);
		kobject_uevent(&mk->kobj, KOBJ_ADD);
		kobject_put(&mk->kobj);
	}
}

static void param_sysfs_builtin()
{
	char modname[56];
	// Walks the table the linker gathers between the two symbols, one entry per built-in
	// parameter.
	for (const kernel_param *kp = __start___param; kp < __stop___param; kp++) {
		if (!kp->perm)
			continue;
		const char *dot = strchr(kp->name, '.');
		size_t name_len;
		// A name without a dot belongs to no module and goes under the directory "kernel" with its
		// full name.
		if (!dot) {
			strcpy(modname, "kernel");
			name_len = 0;
		} else {
			// Counts the dot as well. For foo.bar it is 4: strlcpy then copies foo and its NUL,
			// and skipping 4 characters leaves bar as the file name. A module name over 55
			// characters is cut to fit.
			name_len = size_t(dot - kp->name) + 1;
			strlcpy(modname, kp->name, name_len < sizeof(modname) ? name_len : sizeof(modname));
		}
		kernel_add_sysfs_param(modname, kp, name_len);
	}
}

int __init param_sysfs_init()
{
	module_kset = kset_create_and_add("module", &module_uevent_ops, nullptr);
	if (!module_kset) {
		printk(KERN_WARNING "%s (%d): error creating kset\n", "/usr/src/kernel/kernel/params.c", 924);
		return -ENOMEM;
	}
	// Set only once the set exists, and ahead of the built-in entries that are added to it.
	module_sysfs_initialized = true;
	version_sysfs_builtin();
	param_sysfs_builtin();
	return 0;
}
subsys_initcall(param_sysfs_init, 002);
