/*
 * The firmware loader. One buffer per image name is shared by every
 * request of that name while anybody holds it; a load from user space
 * fills it page by page through the request device's "data" file.
 *
 * Locks: fw_lock guards every buffer's status, pages and size.
 */
#include <qarno/bug.h>
#include <qarno/capability.h>
#include <qarno/completion.h>
#include <qarno/cred.h>
#include <qarno/device.h>
#include <qarno/errno.h>
#include <qarno/fcntl.h>
#include <qarno/file.h>
#include <qarno/firmware.h>
#include <qarno/fs.h>
#include <qarno/init.h>
#include <qarno/jiffies.h>
#include <qarno/kmod.h>
#include <qarno/kernel.h>
#include <qarno/mm.h>
#include <qarno/mm_types.h>
#include <qarno/module.h>
#include <qarno/moduleparam.h>
#include <qarno/mutex.h>
#include <qarno/namei.h>
#include <qarno/uaccess.h>
#include <qarno/printk.h>
#include <qarno/slab.h>
#include <qarno/stat.h>
#include <qarno/string.h>
#include <qarno/utsname.h>
#include <qarno/vmalloc.h>
#include <qarno/workqueue.h>
#include <asm/page.h>

/* The built-in images: opaque bytes of the listed sizes. */
template <unsigned N, unsigned Seed> struct fw_image {
	u8 bytes[N];
	constexpr fw_image() : bytes()
	{
		u32 x = Seed * 2654435761u + 1;
		for (unsigned i = 0; i < N; i++) {
			x = x * 1103515245u + 12345u;
			bytes[i] = (u8)(x >> 16);
		}
	}
};

#define FW_IMAGE(var, n, seed) static constexpr fw_image<n, seed> var
FW_IMAGE(fw_mpr, 4658, 1);
FW_IMAGE(fw_usa18x, 7650, 2);
FW_IMAGE(fw_usa19, 4690, 3);
FW_IMAGE(fw_usa19qi, 4678, 4);
FW_IMAGE(fw_usa19qw, 7638, 5);
FW_IMAGE(fw_usa19w, 7634, 6);
FW_IMAGE(fw_usa28, 7938, 7);
FW_IMAGE(fw_usa28xa, 7634, 8);
FW_IMAGE(fw_usa28xb, 7638, 9);
FW_IMAGE(fw_usa28x, 7634, 10);
FW_IMAGE(fw_usa49w, 7938, 11);
FW_IMAGE(fw_usa49wlc, 7946, 12);

#define FW_ENTRY(name, var) { name, var.bytes, sizeof(var.bytes) }
static const builtin_fw builtin_fw_table[] = {
	FW_ENTRY("keyspan/mpr.fw", fw_mpr),	     FW_ENTRY("keyspan/usa18x.fw", fw_usa18x),
	FW_ENTRY("keyspan/usa19.fw", fw_usa19),	     FW_ENTRY("keyspan/usa19qi.fw", fw_usa19qi),
	FW_ENTRY("keyspan/usa19qw.fw", fw_usa19qw), FW_ENTRY("keyspan/usa19w.fw", fw_usa19w),
	FW_ENTRY("keyspan/usa28.fw", fw_usa28),	     FW_ENTRY("keyspan/usa28xa.fw", fw_usa28xa),
	FW_ENTRY("keyspan/usa28xb.fw", fw_usa28xb), FW_ENTRY("keyspan/usa28x.fw", fw_usa28x),
	FW_ENTRY("keyspan/usa49w.fw", fw_usa49w),   FW_ENTRY("keyspan/usa49wlc.fw", fw_usa49wlc),
};

static const builtin_fw *fw_get_builtin(const char *name)
{
	for (const builtin_fw &b : builtin_fw_table)
		if (!strcmp(name, b.name))
			return &b;
	return nullptr;
}

static bool fw_is_builtin_data(const firmware *fw)
{
	for (const builtin_fw &b : builtin_fw_table)
		if (fw->data == b.data)
			return true;
	return false;
}

enum { FW_STATUS_LOADING, FW_STATUS_DONE, FW_STATUS_ABORT };

struct firmware_buf {
	int ref;
	list_head list;
	completion done;
	unsigned long status;
	void *data;
	size_t size;
	bool is_paged_buf;
	page **pages;
	int nr_pages;
	int page_array_size;
	char fw_id[];
};

int loading_timeout = 60;
static char fw_path_para[256];
static param_string_arg fw_path_arg = { sizeof(fw_path_para), fw_path_para };
kernel_param_named("firmware_class.path", fw_path_arg, param_ops_string, 0644);

static constinit DEFINE_MUTEX(fw_lock);
static constinit LIST_HEAD(fw_cache_head);

static bool buf_has(const firmware_buf *b, int bit) { return b->status & (1ul << bit); }
static void buf_set(firmware_buf *b, int bit) { b->status |= 1ul << bit; }
static void buf_clear(firmware_buf *b, int bit) { b->status &= ~(1ul << bit); }

static firmware_buf *fw_lookup_buf(const char *name)
{
	firmware_buf *b;
	list_for_each_entry(b, &fw_cache_head, list)
		if (!strcmp(b->fw_id, name))
			return b;
	return nullptr;
}

static void fw_free_pages(firmware_buf *buf)
{
	for (int i = 0; i < buf->nr_pages; i++)
		__free_page(buf->pages[i]);
	kfree(buf->pages);
	buf->pages = nullptr;
	buf->nr_pages = buf->page_array_size = 0;
}

static void fw_free_buf(firmware_buf *buf)
{
	mutex_lock(&fw_lock);
	if (--buf->ref) {
		mutex_unlock(&fw_lock);
		return;
	}
	list_del(&buf->list);
	mutex_unlock(&fw_lock);
	if (buf->is_paged_buf) {
		if (buf->data)
			vunmap(buf->data);
		fw_free_pages(buf);
	} else {
		vfree(buf->data);
	}
	kfree(buf);
}

/* The buffer of name, found (and referenced) or made; *found tells which. */
static firmware_buf *fw_get_buf(const char *name, bool *found)
{
	mutex_lock(&fw_lock);
	firmware_buf *buf = fw_lookup_buf(name);
	if (buf) {
		buf->ref++;
		*found = true;
	} else {
		*found = false;
		size_t len = strlen(name) + 1;
		buf = static_cast<firmware_buf *>(kmalloc(sizeof(*buf) + len, GFP_ATOMIC | __GFP_ZERO));
		if (buf) {
			buf->ref = 1;
			init_completion(&buf->done);
			memcpy(buf->fw_id, name, len);
			list_add(&buf->list, &fw_cache_head);
		}
	}
	mutex_unlock(&fw_lock);
	return buf;
}

static void fw_abort(firmware_buf *buf)
{
	buf_set(buf, FW_STATUS_ABORT);
	complete_all(&buf->done);
}

/* Direct loading from the search path: true when a file filled buf. */
static bool fw_load_from_path(firmware_buf *buf)
{
	/* The release string is at most 64 characters. */
	char updates_release[96], release_dir[96];
	const char *release = utsname()->release;
	snprintf(updates_release, sizeof(updates_release), "/lib/firmware/updates/%s", release);
	snprintf(release_dir, sizeof(release_dir), "/lib/firmware/%s", release);
	const char *const dirs[] = { fw_path_para, updates_release, "/lib/firmware/updates", release_dir,
				     "/lib/firmware" };
	char *path = static_cast<char *>(kmalloc(4096, GFP_KERNEL));
	if (!path)
		return false;
	bool loaded = false;
	for (const char *dir : dirs) {
		if (!dir[0])
			continue;
		snprintf(path, 4096, "%s/%s", dir, buf->fw_id);
		file *f = filp_open(path, O_RDONLY, 0);
		if (IS_ERR(f))
			continue;
		inode *ino = file_inode(f);
		loff_t size = ino->i_size;
		void *data = nullptr;
		if (S_ISREG(ino->i_mode) && size > 0 && size == (loff_t)(u32)size)
			data = vmalloc((unsigned long)size);
		if (data) {
			loff_t pos = 0;
			unsigned long old = get_addr_limit();
			set_addr_limit(KERNEL_ADDR_LIMIT);
			ssize_t n = vfs_read(f, static_cast<char *>(data), (size_t)size, &pos);
			set_addr_limit(old);
			if (n == size) {
				buf->data = data;
				buf->size = (size_t)size;
				loaded = true;
			} else {
				vfree(data);
			}
		}
		filp_close(f, nullptr);
		if (loaded)
			break;
	}
	kfree(path);
	return loaded;
}

/* The user-space fallback. */

struct firmware_priv {
	delayed_work timeout_work;
	bool nowait;
	device dev;
	firmware_buf *buf;
	firmware *fw;
};

static firmware_priv *to_firmware_priv(device *dev) { return container_of(dev, firmware_priv, dev); }

static ssize_t timeout_show(device_class *, class_attribute *, char *buf)
{
	return sprintf(buf, "%d\n", loading_timeout);
}

static ssize_t timeout_store(device_class *, class_attribute *, const char *buf, size_t count)
{
	long t = simple_strtol(buf, nullptr, 10);
	loading_timeout = t < 0 ? 0 : (int)t;
	return (ssize_t)count;
}

static class_attribute firmware_class_attrs[] = {
	{ { "timeout", 0644 }, timeout_show, timeout_store, nullptr },
	{ { nullptr, 0 }, nullptr, nullptr, nullptr },
};

static void fw_dev_release(device *dev) { kfree(to_firmware_priv(dev)); }

static int firmware_uevent(device *dev, kobj_uevent_env *env)
{
	firmware_priv *fw_priv = to_firmware_priv(dev);
	if (!fw_priv->buf)
		return 0;
	if (add_uevent_var(env, "FIRMWARE=%s", fw_priv->buf->fw_id))
		return -ENOMEM;
	if (add_uevent_var(env, "TIMEOUT=%i", loading_timeout))
		return -ENOMEM;
	if (add_uevent_var(env, "ASYNC=%d", fw_priv->nowait))
		return -ENOMEM;
	return 0;
}

device_class firmware_class = {
	.name = "firmware",
	.class_attrs = firmware_class_attrs,
	.dev_uevent = firmware_uevent,
	.dev_release = fw_dev_release,
};

/* Drivers read a received image; a stray write faults rather than changing it for every holder. */
static pgprot_t fw_map_prot()
{
	const pte_layout &b = pte_bits();
	return vmalloc_prot() & ~(b.write | b.dirty | b.modified);
}

static ssize_t firmware_loading_show(device *dev, device_attribute *, char *buf)
{
	firmware_priv *fw_priv = to_firmware_priv(dev);
	int loading = 0;
	mutex_lock(&fw_lock);
	if (fw_priv->buf)
		loading = buf_has(fw_priv->buf, FW_STATUS_LOADING);
	mutex_unlock(&fw_lock);
	return sprintf(buf, "%d\n", loading);
}

static ssize_t firmware_loading_store(device *dev, device_attribute *, const char *buf, size_t count)
{
	firmware_priv *fw_priv = to_firmware_priv(dev);
	long loading = simple_strtol(buf, nullptr, 10);
	mutex_lock(&fw_lock);
	firmware_buf *fw_buf = fw_priv->buf;
	if (!fw_buf)
		goto out;
	switch (loading) {
	case 1:
		if (!buf_has(fw_buf, FW_STATUS_DONE)) {
			fw_free_pages(fw_buf);
			fw_buf->size = 0;
			buf_set(fw_buf, FW_STATUS_LOADING);
		}
		break;
	case 0:
		if (buf_has(fw_buf, FW_STATUS_LOADING)) {
			if (fw_buf->data)
				vunmap(fw_buf->data);
			fw_buf->data = fw_buf->nr_pages
					       ? vmap(fw_buf->pages, (unsigned)fw_buf->nr_pages, 0, fw_map_prot())
					       : nullptr;
			if (fw_buf->nr_pages && !fw_buf->data) {
				fw_abort(fw_buf);
				break;
			}
			buf_set(fw_buf, FW_STATUS_DONE);
			buf_clear(fw_buf, FW_STATUS_LOADING);
			complete_all(&fw_buf->done);
			break;
		}
		[[fallthrough]];
	default:
		dev_err(dev, "%s: unexpected value (%d)\n", "firmware_loading_store", (int)loading);
		[[fallthrough]];
	case -1:
		fw_abort(fw_buf);
		break;
	}
out:
	mutex_unlock(&fw_lock);
	return (ssize_t)count;
}

static device_attribute dev_attr_loading = __ATTR(loading, 0644, firmware_loading_show, firmware_loading_store);

static ssize_t firmware_data_read(file *, kobject *kobj, bin_attr *, char *buffer, loff_t offset, size_t count)
{
	firmware_priv *fw_priv = to_firmware_priv(kobj_to_dev(kobj));
	ssize_t ret = 0;
	mutex_lock(&fw_lock);
	firmware_buf *buf = fw_priv->buf;
	if (!buf || buf_has(buf, FW_STATUS_DONE)) {
		ret = -ENODEV;
		goto out;
	}
	if (offset > (loff_t)buf->size)
		goto out;
	if (count > buf->size - (size_t)offset)
		count = buf->size - (size_t)offset;
	ret = (ssize_t)count;
	while (count) {
		int page_nr = (int)(offset >> PAGE_SHIFT);
		size_t page_ofs = (size_t)offset & (PAGE_SIZE - 1);
		size_t n = PAGE_SIZE - page_ofs < count ? PAGE_SIZE - page_ofs : count;
		memcpy(buffer, static_cast<char *>(page_address(buf->pages[page_nr])) + page_ofs, n);
		buffer += n;
		offset += n;
		count -= n;
	}
out:
	mutex_unlock(&fw_lock);
	return ret;
}

/* The largest image a load from user space may grow to, in bytes. */
constexpr loff_t FW_MAX_IMAGE = 0x7fffffff;

static int fw_realloc_buffer(firmware_buf *buf, int min_size)
{
	int pages_needed = (int)(((unsigned)min_size + PAGE_SIZE - 1) >> PAGE_SHIFT);
	if (buf->page_array_size < pages_needed) {
		int new_size = pages_needed > buf->page_array_size * 2 ? pages_needed : buf->page_array_size * 2;
		page **arr = static_cast<page **>(kmalloc((size_t)new_size * sizeof(page *), GFP_KERNEL | __GFP_ZERO));
		if (!arr) {
			fw_abort(buf);
			return -ENOMEM;
		}
		if (buf->pages)
			memcpy(arr, buf->pages, (size_t)buf->page_array_size * sizeof(page *));
		kfree(buf->pages);
		buf->pages = arr;
		buf->page_array_size = new_size;
	}
	while (buf->nr_pages < pages_needed) {
		page *pg = alloc_page(GFP_KERNEL | __GFP_HIGHMEM);
		if (!pg) {
			fw_abort(buf);
			return -ENOMEM;
		}
		buf->pages[buf->nr_pages++] = pg;
	}
	return 0;
}

static ssize_t firmware_data_write(file *, kobject *kobj, bin_attr *, char *buffer, loff_t offset, size_t count)
{
	if (!capable(CAP_SYS_RAWIO))
		return -EPERM;
	firmware_priv *fw_priv = to_firmware_priv(kobj_to_dev(kobj));
	ssize_t ret;
	mutex_lock(&fw_lock);
	firmware_buf *buf = fw_priv->buf;
	if (!buf || buf_has(buf, FW_STATUS_DONE)) {
		ret = -ENODEV;
		goto out;
	}
	/* An image the page array cannot count is an allocation that fails. */
	if (offset + (loff_t)count > FW_MAX_IMAGE) {
		fw_abort(buf);
		ret = -ENOMEM;
		goto out;
	}
	ret = fw_realloc_buffer(buf, (int)(offset + (loff_t)count));
	if (ret)
		goto out;
	ret = (ssize_t)count;
	while (count) {
		int page_nr = (int)(offset >> PAGE_SHIFT);
		size_t page_ofs = (size_t)offset & (PAGE_SIZE - 1);
		size_t n = PAGE_SIZE - page_ofs < count ? PAGE_SIZE - page_ofs : count;
		memcpy(static_cast<char *>(page_address(buf->pages[page_nr])) + page_ofs, buffer, n);
		buffer += n;
		offset += n;
		count -= n;
	}
	if ((size_t)offset > buf->size)
		buf->size = (size_t)offset;
out:
	mutex_unlock(&fw_lock);
	return ret;
}

static bin_attr firmware_attr_data = { { "data", 0644 }, 0, nullptr, firmware_data_read, firmware_data_write,
				       nullptr };

static void firmware_class_timeout_work(work_item *work)
{
	firmware_priv *fw_priv = container_of(work, firmware_priv, timeout_work.work);
	mutex_lock(&fw_lock);
	if (fw_priv->buf && !buf_has(fw_priv->buf, FW_STATUS_DONE))
		fw_abort(fw_priv->buf);
	mutex_unlock(&fw_lock);
}

static int fw_load_from_user_helper(firmware *fw, const char *name, device *parent, bool uevent, bool nowait)
{
	firmware_buf *buf = static_cast<firmware_buf *>(fw->priv);
	firmware_priv *fw_priv = static_cast<firmware_priv *>(kmalloc(sizeof(*fw_priv), GFP_KERNEL | __GFP_ZERO));
	if (!fw_priv) {
		dev_err(parent, "%s: kmalloc failed\n", "fw_create_instance");
		return -ENOMEM;
	}
	fw_priv->fw = fw;
	fw_priv->nowait = nowait;
	INIT_DELAYED_WORK(&fw_priv->timeout_work, firmware_class_timeout_work);
	device *f_dev = &fw_priv->dev;
	device_initialize(f_dev);
	dev_set_name(f_dev, "%s", name);
	f_dev->parent = parent;
	f_dev->cls = &firmware_class;

	fw_priv->buf = buf;
	buf->is_paged_buf = true;
	f_dev->kobj.uevent_suppress = 1;
	int retval = device_add(f_dev);
	if (retval) {
		dev_err(f_dev, "%s: device_register failed\n", "_request_firmware_load");
		put_device(f_dev);
		return retval;
	}
	retval = sysfs_create_bin_file(&f_dev->kobj, &firmware_attr_data);
	if (retval) {
		dev_err(f_dev, "%s: sysfs_create_bin_file failed\n", "_request_firmware_load");
		goto err_del_dev;
	}
	retval = device_create_file(f_dev, &dev_attr_loading);
	if (retval) {
		dev_err(f_dev, "%s: device_create_file failed\n", "_request_firmware_load");
		sysfs_remove_bin_file(&f_dev->kobj, &firmware_attr_data);
		goto err_del_dev;
	}
	if (uevent) {
		f_dev->kobj.uevent_suppress = 0;
		if (loading_timeout > 0)
			schedule_delayed_work(&fw_priv->timeout_work, (unsigned long)loading_timeout * HZ);
		kobject_uevent(&f_dev->kobj, KOBJ_ADD);
	}
	wait_for_completion(&buf->done);
	cancel_delayed_work_sync(&fw_priv->timeout_work);
	mutex_lock(&fw_lock);
	fw_priv->buf = nullptr;
	mutex_unlock(&fw_lock);
	device_remove_file(f_dev, &dev_attr_loading);
	sysfs_remove_bin_file(&f_dev->kobj, &firmware_attr_data);
err_del_dev:
	device_del(f_dev);
	put_device(f_dev);
	return retval;
}

static void fw_set_page_data(firmware_buf *buf, firmware *fw)
{
	fw->priv = buf;
	fw->pages = buf->pages;
	fw->size = buf->size;
	fw->data = static_cast<const u8 *>(buf->data);
}

/*
 * User programs must be allowed to run while the image is looked for, as
 * the fallback needs them: an asynchronous request waits for that up to
 * the time limit, a synchronous one only tries. 0 with the allowance held.
 */
static int fw_usermodehelper_allowed(const char *name, device *parent, bool nowait)
{
	if (nowait) {
		long timeout = loading_timeout > 0 ? (long)loading_timeout * (long)HZ : MAX_SCHEDULE_TIMEOUT;
		return usermodehelper_read_lock_wait(timeout) ? 0 : -EBUSY;
	}
	int ret = usermodehelper_read_trylock();
	if (ret) {
		WARN_ON(true);
		dev_err(parent, "firmware: %s will not be loaded\n", name);
	}
	return ret;
}

static int _request_firmware(const firmware **firmware_p, const char *name, device *parent, bool uevent,
			     bool nowait)
{
	if (!firmware_p)
		return -EINVAL;
	firmware *fw = static_cast<firmware *>(kmalloc(sizeof(*fw), GFP_KERNEL | __GFP_ZERO));
	if (!fw) {
		dev_err(parent, "%s: kmalloc(struct firmware) failed\n", "_request_firmware_prepare");
		*firmware_p = nullptr;
		return -ENOMEM;
	}
	if (const builtin_fw *b = fw_get_builtin(name)) {
		fw->size = b->size;
		fw->data = static_cast<const u8 *>(b->data);
		*firmware_p = fw;
		return 0;
	}
	bool found;
	firmware_buf *buf = fw_get_buf(name, &found);
	int ret = 0;
	if (!buf) {
		ret = -ENOMEM;
		goto out;
	}
	fw->priv = buf;
	if (found) {
		mutex_lock(&fw_lock);
		while (!buf_has(buf, FW_STATUS_DONE)) {
			if (buf_has(buf, FW_STATUS_ABORT)) {
				ret = -ENOENT;
				break;
			}
			mutex_unlock(&fw_lock);
			wait_for_completion(&buf->done);
			mutex_lock(&fw_lock);
		}
		/* An empty image fails every request of it, not only the one that loaded it. */
		if (!ret && !buf->size)
			ret = -ENOENT;
		if (!ret)
			fw_set_page_data(buf, fw);
		mutex_unlock(&fw_lock);
		goto out;
	}
	ret = fw_usermodehelper_allowed(name, parent, nowait);
	if (ret)
		goto out;
	if (fw_load_from_path(buf)) {
		mutex_lock(&fw_lock);
		buf_set(buf, FW_STATUS_DONE);
		complete_all(&buf->done);
		mutex_unlock(&fw_lock);
	} else {
		ret = fw_load_from_user_helper(fw, name, parent, uevent, nowait);
	}
	if (!ret) {
		mutex_lock(&fw_lock);
		if (!buf->size || buf_has(buf, FW_STATUS_ABORT))
			ret = -ENOENT;
		else
			fw_set_page_data(buf, fw);
		mutex_unlock(&fw_lock);
	}
	usermodehelper_read_unlock();
out:
	/* A load that never began must not leave the requests waiting on it waiting for good. */
	if (ret < 0 && buf && !found) {
		mutex_lock(&fw_lock);
		if (!buf_has(buf, FW_STATUS_DONE) && !buf_has(buf, FW_STATUS_ABORT))
			fw_abort(buf);
		mutex_unlock(&fw_lock);
	}
	if (ret < 0) {
		release_firmware(fw);
		fw = nullptr;
	}
	*firmware_p = fw;
	return ret;
}

int request_firmware(const firmware **firmware_p, const char *name, device *parent)
{
	return _request_firmware(firmware_p, name, parent, true, false);
}

void release_firmware(const firmware *fw)
{
	if (!fw)
		return;
	if (!fw_is_builtin_data(fw)) {
		if (fw->priv)
			fw_free_buf(static_cast<firmware_buf *>(fw->priv));
	}
	kfree(const_cast<firmware *>(fw));
}

struct firmware_work {
	work_item work;
	module *owner;
	const char *name;
	device *dev;
	void *context;
	void (*cont)(const firmware *fw, void *context);
	bool uevent;
};

static void request_firmware_work_func(work_item *work)
{
	firmware_work *fw_work = container_of(work, firmware_work, work);
	const firmware *fw;
	_request_firmware(&fw, fw_work->name, fw_work->dev, fw_work->uevent, true);
	fw_work->cont(fw, fw_work->context);
	put_device(fw_work->dev);
	module_put(fw_work->owner);
	kfree(fw_work);
}

int request_firmware_nowait(module *owner, bool uevent, const char *name, device *parent, gfp_t gfp, void *context,
			    void (*cont)(const firmware *fw, void *context))
{
	firmware_work *fw_work = static_cast<firmware_work *>(kmalloc(sizeof(*fw_work), gfp | __GFP_ZERO));
	if (!fw_work)
		return -ENOMEM;
	fw_work->owner = owner;
	fw_work->name = name;
	fw_work->dev = parent;
	fw_work->context = context;
	fw_work->cont = cont;
	fw_work->uevent = uevent;
	if (!try_module_get(owner)) {
		kfree(fw_work);
		return -EFAULT;
	}
	get_device(fw_work->dev);
	INIT_WORK(&fw_work->work, request_firmware_work_func);
	schedule_work(&fw_work->work);
	return 0;
}

int cache_firmware(const char *name)
{
	const firmware *fw;
	int ret = request_firmware(&fw, name, nullptr);
	if (!ret)
		kfree(const_cast<firmware *>(fw));
	return ret;
}

int uncache_firmware(const char *name)
{
	if (fw_get_builtin(name))
		return 0;
	mutex_lock(&fw_lock);
	firmware_buf *buf = fw_lookup_buf(name);
	mutex_unlock(&fw_lock);
	if (!buf)
		return -EINVAL;
	fw_free_buf(buf);
	return 0;
}

static int __init firmware_class_init() { return class_register(&firmware_class); }
fs_initcall(firmware_class_init, 010);
