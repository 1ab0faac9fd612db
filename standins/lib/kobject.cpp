/*
 * Kernel objects, until sysfs and sets exist: reference counts with the
 * type's release and a name, shown nowhere; one placeholder stands for
 * every object asked for by name.
 */
#include <qarno/bug.h>
#include <qarno/errno.h>
#include <qarno/kernel.h>
#include <qarno/kobject.h>
#include <qarno/printk.h>
#include <qarno/slab.h>

static constinit kobject placeholder;

kobject *kobject_create_and_add(const char *, kobject *) { return &placeholder; }

void kobject_init(kobject *kobj, kobj_type *ktype)
{
	if (WARN(!kobj || !ktype, "kobject (%p): no object or no type\n", kobj))
		return;
	kobj->kref = 1;
	INIT_LIST_HEAD(&kobj->entry);
	kobj->ktype = ktype;
	kobj->state_initialized = 1;
	kobj->state_in_sysfs = 0;
	kobj->state_add_uevent_sent = 0;
	kobj->state_remove_uevent_sent = 0;
}

int kobject_set_name_vargs(kobject *kobj, const char *fmt, va_list vargs)
{
	char *name = kvasprintf(GFP_KERNEL, fmt, vargs);
	if (!name)
		return -ENOMEM;
	kfree(kobj->name);
	kobj->name = name;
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

kobject *kobject_get(kobject *kobj)
{
	if (kobj)
		WARN_ON(__atomic_fetch_add(&kobj->kref, 1, __ATOMIC_RELAXED) == 0);
	return kobj;
}

void kobject_put(kobject *kobj)
{
	if (!kobj)
		return;
	WARN(!kobj->state_initialized, "kobject: '%s' (%p): is not initialized, yet kobject_put() is being called.\n",
	     kobj->name, kobj);
	if (__atomic_sub_fetch(&kobj->kref, 1, __ATOMIC_ACQ_REL))
		return;
	/* The release frees the record the name lives in. */
	const char *name = kobj->name;
	kobj->ktype->release(kobj);
	kfree(name);
}
