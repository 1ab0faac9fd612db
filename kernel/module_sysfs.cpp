/*
 * A loaded module's directory in /sys/module: its information files, its
 * parameters, the holders links of the modules that use it, the addresses
 * of its sections and the bytes of its notes.
 */
#include "module-internal.h"
#include <qarno/errno.h>
#include <qarno/kernel.h>
#include <qarno/kobject.h>
#include <qarno/mutex.h>
#include <qarno/printk.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <qarno/sysfs.h>

module_kobject *module_kobj(module *mod) { return &mod->mkobj; }

namespace {

constexpr u32 SHT_NOTE = 7;

/* One file of modinfo_attrs; setup, test and free may be null. */
struct modinfo_attr {
	module_attribute mattr;
	void (*setup)(module *mod, const char *value);
	bool (*test)(module *mod);
	void (*free)(module *mod);
};

ssize_t show_text(char *buf, const char *s) { return sprintf(buf, "%s\n", s); }

void setup_version(module *mod, const char *v) { mod->version = kstrdup(v, GFP_KERNEL); }
bool test_version(module *mod) { return mod->version; }
void free_version(module *mod)
{
	kfree(mod->version);
	mod->version = nullptr;
}
ssize_t show_version(module_attribute *, module_kobject *mk, char *buf) { return show_text(buf, mk->mod->version); }

void setup_srcversion(module *mod, const char *v) { mod->srcversion = kstrdup(v, GFP_KERNEL); }
bool test_srcversion(module *mod) { return mod->srcversion; }
void free_srcversion(module *mod)
{
	kfree(mod->srcversion);
	mod->srcversion = nullptr;
}
ssize_t show_srcversion(module_attribute *, module_kobject *mk, char *buf)
{
	return show_text(buf, mk->mod->srcversion);
}

ssize_t show_initstate(module_attribute *, module_kobject *mk, char *buf)
{
	switch (mk->mod->state) {
	case MODULE_STATE_LIVE:
		return show_text(buf, "live");
	case MODULE_STATE_COMING:
		return show_text(buf, "coming");
	default:
		return show_text(buf, "going");
	}
}

ssize_t show_coresize(module_attribute *, module_kobject *mk, char *buf)
{
	return sprintf(buf, "%u\n", mk->mod->core_size);
}

ssize_t show_initsize(module_attribute *, module_kobject *mk, char *buf)
{
	return sprintf(buf, "%u\n", mk->mod->init_size);
}

ssize_t show_taint(module_attribute *, module_kobject *mk, char *buf)
{
	int n = module_taint_text(mk->mod, buf);
	buf[n++] = '\n';
	return n;
}

ssize_t show_refcnt(module_attribute *, module_kobject *mk, char *buf)
{
	return sprintf(buf, "%lu\n", module_refcount(mk->mod));
}

/* In this order in the directory, after the "uevent" file every module object has. */
constinit const modinfo_attr modinfo_attrs[] = {
	{ { { "version", 0444 }, show_version, nullptr }, setup_version, test_version, free_version },
	{ { { "srcversion", 0444 }, show_srcversion, nullptr }, setup_srcversion, test_srcversion, free_srcversion },
	{ { { "initstate", 0444 }, show_initstate, nullptr }, nullptr, nullptr, nullptr },
	{ { { "coresize", 0444 }, show_coresize, nullptr }, nullptr, nullptr, nullptr },
	{ { { "initsize", 0444 }, show_initsize, nullptr }, nullptr, nullptr, nullptr },
	{ { { "taint", 0444 }, show_taint, nullptr }, nullptr, nullptr, nullptr },
	{ { { "refcnt", 0444 }, show_refcnt, nullptr }, nullptr, nullptr, nullptr },
};
constexpr unsigned NR_MODINFO = sizeof(modinfo_attrs) / sizeof(modinfo_attrs[0]);

int module_add_modinfo_attrs(module *mod)
{
	mod->modinfo_attrs = static_cast<module_attribute *>(
		kmalloc(sizeof(module_attribute) * (NR_MODINFO + 2), GFP_KERNEL | __GFP_ZERO));
	if (!mod->modinfo_attrs)
		return -ENOMEM;
	module_attribute *temp = mod->modinfo_attrs;
	for (int i = -1; i < (int)NR_MODINFO; i++) {
		if (i >= 0 && modinfo_attrs[i].test && !modinfo_attrs[i].test(mod))
			continue;
		*temp = i < 0 ? module_uevent : modinfo_attrs[i].mattr;
		int err = sysfs_create_file(&mod->mkobj.kobj, &temp->attr);
		if (err)
			return err;
		temp++;
	}
	return 0;
}

void module_remove_modinfo_attrs(module *mod)
{
	if (!mod->modinfo_attrs)
		return;
	for (module_attribute *a = mod->modinfo_attrs; a->attr.name; a++)
		sysfs_remove_file(&mod->mkobj.kobj, &a->attr);
	kfree(mod->modinfo_attrs);
	mod->modinfo_attrs = nullptr;
}

/* sections/NAME: the address a section was placed at. */
struct module_sect_attr {
	module_attribute mattr;
	char *name;
	unsigned long address;
};

ssize_t module_sect_show(module_attribute *mattr, module_kobject *, char *buf)
{
	auto *sattr = container_of(mattr, module_sect_attr, mattr);
	return sprintf(buf, "0x%pK\n", reinterpret_cast<void *>(sattr->address));
}

bool shown_section(const elf32_shdr *s) { return (s->sh_flags & SHF_ALLOC) && s->sh_size; }

} // namespace

struct module_sect_attrs {
	attribute_group grp;
	unsigned nsections;
	module_sect_attr attrs[];
};

struct module_notes_attrs {
	kobject *dir;
	unsigned notes;
	bin_attr attrs[];
};

namespace {

void free_sect_attrs(module_sect_attrs *sect_attrs)
{
	for (unsigned i = 0; i < sect_attrs->nsections; i++)
		kfree(sect_attrs->attrs[i].name);
	kfree(sect_attrs->grp.attrs);
	kfree(sect_attrs);
}

/* Left out when memory runs short: the module works without it. */
void add_sect_attrs(module *mod, const load_info *info)
{
	unsigned nloaded = 0;
	for (unsigned i = 0; i < info->hdr->e_shnum; i++)
		nloaded += shown_section(&info->sechdrs[i]);
	auto *sect_attrs = static_cast<module_sect_attrs *>(
		kmalloc(sizeof(module_sect_attrs) + nloaded * sizeof(module_sect_attr), GFP_KERNEL | __GFP_ZERO));
	if (!sect_attrs)
		return;
	sect_attrs->grp.name = "sections";
	sect_attrs->grp.attrs =
		static_cast<attribute **>(kmalloc((nloaded + 1) * sizeof(attribute *), GFP_KERNEL | __GFP_ZERO));
	if (!sect_attrs->grp.attrs) {
		free_sect_attrs(sect_attrs);
		return;
	}
	for (unsigned i = 0; i < info->hdr->e_shnum; i++) {
		const elf32_shdr *s = &info->sechdrs[i];
		if (!shown_section(s))
			continue;
		module_sect_attr *sattr = &sect_attrs->attrs[sect_attrs->nsections];
		sattr->name = kstrdup(info->secstrings + s->sh_name, GFP_KERNEL);
		if (!sattr->name) {
			free_sect_attrs(sect_attrs);
			return;
		}
		sattr->address = s->sh_addr;
		sattr->mattr = { { sattr->name, 0444 }, module_sect_show, nullptr };
		sect_attrs->grp.attrs[sect_attrs->nsections++] = &sattr->mattr.attr;
	}
	if (sysfs_create_group(&mod->mkobj.kobj, &sect_attrs->grp)) {
		free_sect_attrs(sect_attrs);
		return;
	}
	mod->sect_attrs = sect_attrs;
}

void remove_sect_attrs(module *mod)
{
	if (!mod->sect_attrs)
		return;
	sysfs_remove_group(&mod->mkobj.kobj, &mod->sect_attrs->grp);
	free_sect_attrs(mod->sect_attrs);
	mod->sect_attrs = nullptr;
}

ssize_t module_notes_read(file *, kobject *, bin_attr *attr, char *buf, loff_t pos, size_t count)
{
	if (pos >= attr->size)
		return 0;
	if (count > attr->size - pos)
		count = attr->size - pos;
	memcpy(buf, static_cast<char *>(attr->priv) + pos, count);
	return (ssize_t)count;
}

void free_notes_attrs(module_notes_attrs *notes_attrs, unsigned made)
{
	if (notes_attrs->dir) {
		for (unsigned i = 0; i < made; i++)
			sysfs_remove_bin_file(notes_attrs->dir, &notes_attrs->attrs[i]);
		kobject_put(notes_attrs->dir);
	}
	kfree(notes_attrs);
}

/* notes/NAME: the bytes of each note section. Left out on any failure. */
void add_notes_attrs(module *mod, const load_info *info)
{
	unsigned notes = 0;
	for (unsigned i = 0; i < info->hdr->e_shnum; i++)
		notes += shown_section(&info->sechdrs[i]) && info->sechdrs[i].sh_type == SHT_NOTE;
	if (!notes)
		return;
	auto *notes_attrs = static_cast<module_notes_attrs *>(
		kmalloc(sizeof(module_notes_attrs) + notes * sizeof(bin_attr), GFP_KERNEL | __GFP_ZERO));
	if (!notes_attrs)
		return;
	unsigned n = 0;
	for (unsigned i = 0; i < info->hdr->e_shnum; i++) {
		const elf32_shdr *s = &info->sechdrs[i];
		if (!shown_section(s) || s->sh_type != SHT_NOTE)
			continue;
		bin_attr *a = &notes_attrs->attrs[n++];
		a->attr = { info->secstrings + s->sh_name, 0444 };
		a->size = s->sh_size;
		a->priv = reinterpret_cast<void *>(s->sh_addr);
		a->read = module_notes_read;
	}
	notes_attrs->notes = notes;
	notes_attrs->dir = kobject_create_and_add("notes", &mod->mkobj.kobj);
	if (!notes_attrs->dir) {
		free_notes_attrs(notes_attrs, 0);
		return;
	}
	for (unsigned i = 0; i < notes; i++) {
		if (sysfs_create_bin_file(notes_attrs->dir, &notes_attrs->attrs[i])) {
			free_notes_attrs(notes_attrs, i);
			return;
		}
	}
	mod->notes_attrs = notes_attrs;
}

void remove_notes_attrs(module *mod)
{
	if (!mod->notes_attrs)
		return;
	free_notes_attrs(mod->notes_attrs, mod->notes_attrs->notes);
	mod->notes_attrs = nullptr;
}

/* holders/USER in the directory of every module this one uses. */
void usage_links(module *mod, bool add)
{
	list_head *p;
	list_for_each(p, &mod->target_list) {
		module *target = container_of(p, module_usage, target_list)->target;
		if (add)
			sysfs_create_link(target->holders_dir, &mod->mkobj.kobj, mod->name);
		else
			sysfs_remove_link(target->holders_dir, mod->name);
	}
}

void mod_kobject_put(module *mod)
{
	kobject_put(mod->holders_dir);
	mod->holders_dir = nullptr;
	kobject_put(&mod->mkobj.kobj);
}

} // namespace

void setup_modinfo(module *mod, const load_info *info)
{
	for (const modinfo_attr &a : modinfo_attrs) {
		if (!a.setup)
			continue;
		if (const char *v = get_modinfo(info, a.mattr.attr.name))
			a.setup(mod, v);
	}
}

void module_free_modinfo(module *mod)
{
	for (const modinfo_attr &a : modinfo_attrs)
		if (a.free)
			a.free(mod);
}

int mod_sysfs_setup(module *mod, const load_info *info, kernel_param *kparam, unsigned num_params)
{
	if (!module_sysfs_initialized) {
		printk(KERN_ERR "%s: module sysfs not initialized\n", mod->name);
		return -EINVAL;
	}
	if (kobject *kobj = kset_find_obj(module_kset, mod->name)) {
		printk(KERN_ERR "%s: module is already loaded\n", mod->name);
		kobject_put(kobj);
		return -EINVAL;
	}
	mod->mkobj.mod = mod;
	memset(&mod->mkobj.kobj, 0, sizeof(mod->mkobj.kobj));
	mod->mkobj.kobj.kset = module_kset;
	int err = kobject_init_and_add(&mod->mkobj.kobj, &module_ktype, nullptr, "%s", mod->name);
	if (err) {
		kobject_put(&mod->mkobj.kobj);
		return err;
	}
	mod->holders_dir = kobject_create_and_add("holders", &mod->mkobj.kobj);
	if (!mod->holders_dir) {
		err = -ENOMEM;
		goto out_unreg;
	}
	err = module_param_sysfs_setup(mod, kparam, num_params);
	if (err)
		goto out_unreg;
	err = module_add_modinfo_attrs(mod);
	if (err)
		goto out_unreg_param;
	mutex_lock(&module_mutex);
	usage_links(mod, true);
	mutex_unlock(&module_mutex);
	add_sect_attrs(mod, info);
	add_notes_attrs(mod, info);
	kobject_uevent(&mod->mkobj.kobj, KOBJ_ADD);
	return 0;

out_unreg_param:
	module_param_sysfs_remove(mod);
out_unreg:
	module_remove_modinfo_attrs(mod);
	mod_kobject_put(mod);
	return err;
}

void mod_sysfs_teardown(module *mod)
{
	if (!mod->mkobj.kobj.state_in_sysfs)
		return;
	mutex_lock(&module_mutex);
	usage_links(mod, false);
	mutex_unlock(&module_mutex);
	module_remove_modinfo_attrs(mod);
	module_param_sysfs_remove(mod);
	kobject_put(mod->mkobj.drivers_dir);
	mod->mkobj.drivers_dir = nullptr;
	remove_notes_attrs(mod);
	remove_sect_attrs(mod);
	mod_kobject_put(mod);
}
