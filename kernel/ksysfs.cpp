/* /sys/kernel: the kernel object and its own attributes. */
#include <qarno/errno.h>
#include <qarno/init.h>
#include <qarno/kernel.h>
#include <qarno/kobject.h>
#include <qarno/rcupdate.h>
#include <qarno/security.h>
#include <qarno/string.h>
#include <qarno/sysfs.h>

constinit kobject *kernel_kobj;

extern "C" const char __start_notes[], __stop_notes[];

static ssize_t fscaps_show(kobject *, kobj_attribute *, char *buf)
{
	return sprintf(buf, "%d\n", file_caps_enabled);
}

static ssize_t uevent_seqnum_show(kobject *, kobj_attribute *, char *buf)
{
	return sprintf(buf, "%llu\n", (unsigned long long)uevent_seqnum);
}

static ssize_t uevent_helper_show(kobject *, kobj_attribute *, char *buf)
{
	return sprintf(buf, "%s\n", uevent_helper);
}

static ssize_t uevent_helper_store(kobject *, kobj_attribute *, const char *buf, size_t count)
{
	if (count + 1 > UEVENT_HELPER_PATH_LEN)
		return -ENOENT;
	memcpy(uevent_helper, buf, count);
	uevent_helper[count] = '\0';
	if (count && uevent_helper[count - 1] == '\n')
		uevent_helper[count - 1] = '\0';
	return ssize_t(count);
}

static ssize_t rcu_expedited_show(kobject *, kobj_attribute *, char *buf)
{
	return sprintf(buf, "%d\n", rcu_expedited);
}

static ssize_t rcu_expedited_store(kobject *, kobj_attribute *, const char *buf, size_t count)
{
	if (kstrtoint(buf, 0, &rcu_expedited))
		return -EINVAL;
	return ssize_t(count);
}

static constinit kobj_attribute fscaps_attr = { { "fscaps", 0444 }, fscaps_show, nullptr };
static constinit kobj_attribute uevent_seqnum_attr = { { "uevent_seqnum", 0444 }, uevent_seqnum_show, nullptr };
static constinit kobj_attribute uevent_helper_attr = { { "uevent_helper", 0644 }, uevent_helper_show,
						       uevent_helper_store };
static constinit kobj_attribute rcu_expedited_attr = { { "rcu_expedited", 0644 }, rcu_expedited_show,
						       rcu_expedited_store };

static constinit attribute *kernel_attrs[] = {
	&fscaps_attr.attr, &uevent_seqnum_attr.attr, &uevent_helper_attr.attr, &rcu_expedited_attr.attr, nullptr,
};

static constinit attribute_group kernel_attr_group = { .attrs = kernel_attrs };

static ssize_t notes_read(file *, kobject *, bin_attr *, char *buf, loff_t off, size_t count)
{
	loff_t size = __stop_notes - __start_notes;
	if (off >= size)
		return 0;
	if (loff_t(count) > size - off)
		count = size_t(size - off);
	memcpy(buf, __start_notes + off, count);
	return ssize_t(count);
}

static constinit bin_attr notes_attr = {
	.attr = { .name = "notes", .mode = 0444 },
	.read = notes_read,
};

static int __init ksysfs_init()
{
	kernel_kobj = kobject_create_and_add("kernel", nullptr);
	if (!kernel_kobj)
		return -ENOMEM;
	int error = sysfs_create_group(kernel_kobj, &kernel_attr_group);
	if (!error) {
		notes_attr.size = u32(__stop_notes - __start_notes);
		error = sysfs_create_bin_file(kernel_kobj, &notes_attr);
		if (!error)
			return 0;
		sysfs_remove_group(kernel_kobj, &kernel_attr_group);
	}
	kobject_put(kernel_kobj);
	kernel_kobj = nullptr;
	return error;
}
core_initcall(ksysfs_init, 001);
