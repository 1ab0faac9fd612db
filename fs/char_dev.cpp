/*
 * Character devices: the claimed regions, a table of 255 slots by major
 * (each slot's list sorted by major, then first minor), and the cdevs
 * entered in the number map that opening a character-device inode asks.
 */
#include <qarno/backing-dev.h>
#include <qarno/bug.h>
#include <qarno/cdev.h>
#include <qarno/errno.h>
#include <qarno/file.h>
#include <qarno/fs.h>
#include <qarno/kernel.h>
#include <qarno/kmod.h>
#include <qarno/kobj_map.h>
#include <qarno/module.h>
#include <qarno/mutex.h>
#include <qarno/seq_file.h>
#include <qarno/slab.h>
#include <qarno/string.h>

struct chrdev_region {
	chrdev_region *next;
	unsigned major;
	unsigned baseminor;
	int minorct;
	char name[64];
	::cdev *cdev; /* made by __register_chrdev, or null */
};

static constinit chrdev_region *chrdevs[CHRDEV_MAJOR_HASH_SIZE];
static constinit DEFINE_MUTEX(chrdevs_lock);
static constinit struct kobj_map *cdev_map;

/* For drivers whose memory can be mapped directly. */
constinit backing_dev_info directly_mappable_cdev_bdi = {
	.capabilities = 0xff,
	.name = "char",
};

constexpr unsigned MAX_MAJOR = 1u << (32 - MINORBITS);

static unsigned major_to_index(unsigned major) { return major % CHRDEV_MAJOR_HASH_SIZE; }

void chrdev_show(seq_file *m, unsigned slot)
{
	if (slot >= CHRDEV_MAJOR_HASH_SIZE)
		return;
	mutex_lock(&chrdevs_lock);
	for (chrdev_region *cd = chrdevs[slot]; cd; cd = cd->next)
		seq_printf(m, "%3d %s\n", cd->major, cd->name);
	mutex_unlock(&chrdevs_lock);
}

/* Claims minors of one major; major 0 picks a major whose slot is empty. */
static chrdev_region *__register_chrdev_region(unsigned major, unsigned baseminor, int minorct, const char *name)
{
	if (major >= MAX_MAJOR)
		return ERR_PTR<chrdev_region>(-EINVAL);
	chrdev_region *cd = static_cast<chrdev_region *>(kmalloc(sizeof(*cd), GFP_KERNEL | __GFP_ZERO));
	if (!cd)
		return ERR_PTR<chrdev_region>(-ENOMEM);
	int ret = -EBUSY;
	mutex_lock(&chrdevs_lock);
	if (major == 0) {
		for (major = CHRDEV_MAJOR_HASH_SIZE - 1; major > 0; major--)
			if (!chrdevs[major])
				break;
		if (major == 0)
			goto out;
	}
	cd->major = major;
	cd->baseminor = baseminor;
	cd->minorct = minorct;
	strlcpy(cd->name, name, sizeof(cd->name));

	{
		chrdev_region **cp = &chrdevs[major_to_index(major)];
		for (; *cp; cp = &(*cp)->next)
			if ((*cp)->major > major ||
			    ((*cp)->major == major &&
			     ((*cp)->baseminor >= baseminor || (*cp)->baseminor + (*cp)->minorct > baseminor)))
				break;
		/* Any shared minor conflicts, a new range enclosing the old one too. */
		if (*cp && (*cp)->major == major) {
			long long old_min = (*cp)->baseminor, old_max = old_min + (*cp)->minorct - 1;
			long long new_min = baseminor, new_max = new_min + minorct - 1;
			if (old_min <= new_max && old_max >= new_min)
				goto out;
		}
		cd->next = *cp;
		*cp = cd;
	}
	mutex_unlock(&chrdevs_lock);
	return cd;
out:
	mutex_unlock(&chrdevs_lock);
	kfree(cd);
	return ERR_PTR<chrdev_region>(ret);
}

/* The region claimed with exactly these minors, unlinked; null when there is none. */
static chrdev_region *__unregister_chrdev_region(unsigned major, unsigned baseminor, int minorct)
{
	chrdev_region *cd = nullptr;
	mutex_lock(&chrdevs_lock);
	for (chrdev_region **cp = &chrdevs[major_to_index(major)]; *cp; cp = &(*cp)->next)
		if ((*cp)->major == major && (*cp)->baseminor == baseminor && (*cp)->minorct == minorct) {
			cd = *cp;
			*cp = cd->next;
			break;
		}
	mutex_unlock(&chrdevs_lock);
	return cd;
}

/* The end of the major-sized piece that starts at n, cut at to (64 bits: the last major ends at 2^32). */
static u64 piece_end(u64 n, u64 to)
{
	u64 next = (n | MINORMASK) + 1;
	return next < to ? next : to;
}

int register_chrdev_region(dev_t from, unsigned count, const char *name)
{
	u64 to = (u64)from + count;
	/* A range past the last number would wrap into major 0, which means "choose one". */
	if (to > 0x100000000ull || (count && MAJOR(from) == 0))
		return -EINVAL;
	u64 n, next;
	for (n = from; n < to; n = next) {
		next = piece_end(n, to);
		chrdev_region *cd = __register_chrdev_region(MAJOR((dev_t)n), MINOR((dev_t)n), int(next - n), name);
		if (IS_ERR(cd)) {
			u64 failed = n;
			for (n = from; n < failed; n = next) {
				next = piece_end(n, to);
				kfree(__unregister_chrdev_region(MAJOR((dev_t)n), MINOR((dev_t)n), int(next - n)));
			}
			return (int)PTR_ERR(cd);
		}
	}
	return 0;
}

int alloc_chrdev_region(dev_t *dev, unsigned baseminor, unsigned count, const char *name)
{
	chrdev_region *cd = __register_chrdev_region(0, baseminor, count, name);
	if (IS_ERR(cd))
		return (int)PTR_ERR(cd);
	*dev = MKDEV(cd->major, cd->baseminor);
	return 0;
}

void unregister_chrdev_region(dev_t from, unsigned count)
{
	u64 to = (u64)from + count;
	for (u64 n = from, next; n < to; n = next) {
		next = piece_end(n, to);
		kfree(__unregister_chrdev_region(MAJOR((dev_t)n), MINOR((dev_t)n), int(next - n)));
	}
}

int __register_chrdev(unsigned major, unsigned baseminor, unsigned count, const char *name,
		      const file_operations *fops)
{
	chrdev_region *cd = __register_chrdev_region(major, baseminor, count, name);
	if (IS_ERR(cd))
		return (int)PTR_ERR(cd);
	int err = -ENOMEM;
	cdev *p = cdev_alloc();
	if (!p)
		goto out2;
	p->owner = fops->owner;
	p->ops = fops;
	kobject_set_name(&p->kobj, "%s", name);
	err = cdev_add(p, MKDEV(cd->major, baseminor), count);
	if (err)
		goto out;
	cd->cdev = p;
	return major ? 0 : (int)cd->major;
out:
	kobject_put(&p->kobj);
out2:
	kfree(__unregister_chrdev_region(cd->major, baseminor, count));
	return err;
}

void __unregister_chrdev(unsigned major, unsigned baseminor, unsigned count, const char *)
{
	chrdev_region *cd = __unregister_chrdev_region(major, baseminor, count);
	if (cd && cd->cdev)
		cdev_del(cd->cdev);
	kfree(cd);
}

/* A reference on p and on its driver's module, or null when the module is going away. */
static kobject *cdev_get(cdev *p)
{
	module *owner = p->owner;
	if (owner && !try_module_get(owner))
		return nullptr;
	kobject *kobj = kobject_get(&p->kobj);
	if (!kobj)
		module_put(owner);
	return kobj;
}

void cdev_put(cdev *p)
{
	if (!p)
		return;
	module *owner = p->owner;
	kobject_put(&p->kobj);
	module_put(owner);
}

int chrdev_open(inode *i, file *f)
{
	int ret = 0;
	cdev *p = i->i_cdev;
	cdev *looked_up = nullptr;
	if (!p) {
		int idx;
		kobject *kobj = kobj_lookup(cdev_map, i->i_rdev, &idx);
		if (!kobj)
			return -ENXIO;
		looked_up = container_of(kobj, cdev, kobj);
		/* The lookup may have slept: another open may have cached one meanwhile. */
		p = i->i_cdev;
		if (!p) {
			/* The lookup's reference stays with this open. */
			i->i_cdev = p = looked_up;
			list_add(&i->i_devices, &p->list);
			looked_up = nullptr;
		} else if (!cdev_get(p)) {
			ret = -ENXIO;
		}
	} else if (!cdev_get(p)) {
		ret = -ENXIO;
	}
	cdev_put(looked_up);
	if (ret)
		return ret;

	ret = -ENXIO;
	f->f_op = fops_get(p->ops);
	if (!f->f_op)
		goto out_cdev_put;
	if (f->f_op->open) {
		ret = f->f_op->open(i, f);
		if (ret)
			goto out_cdev_put;
	}
	return 0;
out_cdev_put:
	cdev_put(p);
	return ret;
}

void cd_forget(inode *i)
{
	list_del_init(&i->i_devices);
	i->i_cdev = nullptr;
}

/* The release of the last reference: the inodes that cache p forget it. */
static void cdev_purge(cdev *p)
{
	while (!list_empty(&p->list)) {
		inode *i = container_of(p->list.next, inode, i_devices);
		list_del_init(&i->i_devices);
		i->i_cdev = nullptr;
	}
}

static void cdev_default_release(kobject *kobj)
{
	cdev *p = container_of(kobj, cdev, kobj);
	kobject *parent = kobj->parent;
	cdev_purge(p);
	kobject_put(parent);
}

static void cdev_dynamic_release(kobject *kobj)
{
	cdev *p = container_of(kobj, cdev, kobj);
	kobject *parent = kobj->parent;
	cdev_purge(p);
	kfree(p);
	kobject_put(parent);
}

static constinit kobj_type ktype_cdev_default = { .release = cdev_default_release };
static constinit kobj_type ktype_cdev_dynamic = { .release = cdev_dynamic_release };

cdev *cdev_alloc()
{
	cdev *p = static_cast<cdev *>(kmalloc(sizeof(cdev), GFP_KERNEL | __GFP_ZERO));
	if (p) {
		INIT_LIST_HEAD(&p->list);
		kobject_init(&p->kobj, &ktype_cdev_dynamic);
	}
	return p;
}

void cdev_init(cdev *p, const file_operations *fops)
{
	memset(p, 0, sizeof(*p));
	INIT_LIST_HEAD(&p->list);
	kobject_init(&p->kobj, &ktype_cdev_default);
	p->ops = fops;
}

/* The map's lock function takes the reference the lookup hands to chrdev_open. */
static kobject *exact_match(dev_t, int *, void *data) { return &static_cast<cdev *>(data)->kobj; }
static int exact_lock(dev_t, void *data) { return cdev_get(static_cast<cdev *>(data)) ? 0 : -1; }

int cdev_add(cdev *p, dev_t dev, unsigned count)
{
	p->dev = dev;
	p->count = count;
	int err = kobj_map(cdev_map, dev, count, nullptr, exact_match, exact_lock, p);
	if (err)
		return err;
	kobject_get(p->kobj.parent);
	return 0;
}

void cdev_del(cdev *p)
{
	kobj_unmap(cdev_map, p->dev, p->count);
	kobject_put(&p->kobj);
}

/* The catch-all of the map: a driver loaded now enters its range, and the lookup tries again. */
static kobject *base_probe(dev_t dev, int *, void *)
{
	if (request_module("char-major-%d-%d", MAJOR(dev), MINOR(dev)) > 0)
		/* Names of the old style. */
		request_module("char-major-%d", MAJOR(dev));
	return nullptr;
}

const file_operations def_chr_fops = {
	.llseek = noop_llseek,
	.open = chrdev_open,
};

void chrdev_init()
{
	cdev_map = kobj_map_init(base_probe, &chrdevs_lock);
	BUG_ON(!cdev_map);
	bdi_init(&directly_mappable_cdev_bdi);
}
