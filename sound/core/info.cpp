/*
 * Info entries below /proc/asound. A text entry's text is made once, at
 * open for reading, into a buffer that grows by 4096 bytes; written text
 * collects in a second buffer handed to the write callback at close. A
 * data entry forwards each file operation to its table, bounded by the
 * entry's size. An entry is published with snd_info_register and
 * unpublished, children first, when it or its card goes away.
 */
#include <qarno/errno.h>
#include <qarno/fs.h>
#include <qarno/guard.h>
#include <qarno/init.h>
#include <qarno/kernel.h>
#include <qarno/module.h>
#include <qarno/mutex.h>
#include <qarno/namei.h>
#include <qarno/poll.h>
#include <qarno/printk.h>
#include <qarno/proc_fs.h>
#include <qarno/slab.h>
#include <qarno/sound/core.h>
#include <qarno/sound/info.h>
#include <qarno/stdarg.h>
#include <qarno/string.h>
#include <qarno/uaccess.h>
#include <qarno/utsname.h>

#include "core_internal.h"

constexpr unsigned SND_INFO_BUFFER_STEP = 4096;

snd_info_entry *snd_proc_root;
snd_info_entry *snd_oss_root;
snd_info_entry *snd_seq_root;
static snd_info_entry *snd_info_version_entry;
static constinit DEFINE_MUTEX(info_mutex);

/* A data entry without a table behaves as one with every slot empty. */
static const snd_info_entry_ops no_ops = {};
static const snd_info_entry_ops *data_ops(const snd_info_entry *entry) { return entry->ops ? entry->ops : &no_ops; }

/* What one open file of an entry holds. */
struct snd_info_private_data {
	snd_info_buffer *rbuffer;
	snd_info_buffer *wbuffer;
	snd_info_entry *entry;
	void *file_private_data;
};

static const char *const reserved_words[] = {
	"version", "meminfo", "memdebug", "detect", "devices", "oss", "cards", "timers", "synth", "pcm", "seq",
};

bool snd_info_check_reserved_words(const char *str)
{
	for (const char *w : reserved_words)
		if (!strcmp(w, str))
			return false;
	return strncmp(str, "card", 4) != 0;
}

/* ---- Text buffers ---- */

static int resize_info_buffer(snd_info_buffer *buffer, unsigned nsize)
{
	nsize = (nsize + SND_INFO_BUFFER_STEP - 1) / SND_INFO_BUFFER_STEP * SND_INFO_BUFFER_STEP;
	if (nsize <= buffer->len)
		return 0;
	char *nbuf = static_cast<char *>(krealloc(buffer->buffer, nsize, GFP_KERNEL));
	if (!nbuf)
		return -ENOMEM;
	memset(nbuf + buffer->len, 0, nsize - buffer->len);
	buffer->buffer = nbuf;
	buffer->len = nsize;
	return 0;
}

int snd_iprintf(snd_info_buffer *buffer, const char *fmt, ...)
{
	if (buffer->stop || buffer->error)
		return 0;
	va_list args;
	va_start(args, fmt);
	int res;
	for (;;) {
		unsigned len = buffer->len - buffer->size;
		va_list ap;
		va_copy(ap, args);
		res = vsnprintf(buffer->buffer + buffer->curr, len, fmt, ap);
		va_end(ap);
		if (unsigned(res) < len)
			break;
		if (resize_info_buffer(buffer, buffer->len + SND_INFO_BUFFER_STEP) < 0) {
			res = -ENOMEM;
			break;
		}
	}
	va_end(args);
	if (res < 0)
		return res;
	buffer->curr += unsigned(res);
	buffer->size += unsigned(res);
	return res;
}

int snd_info_get_line(snd_info_buffer *buffer, char *line, int len)
{
	if (len <= 0 || buffer->stop || buffer->error)
		return 1;
	/* Nothing left to read: an empty write never reaches into the unwritten buffer. */
	if (buffer->curr >= buffer->size) {
		buffer->stop = 1;
		return 1;
	}
	while (!buffer->stop) {
		char c = buffer->buffer[buffer->curr++];
		if (buffer->curr >= buffer->size)
			buffer->stop = 1;
		if (c == '\n')
			break;
		if (len > 1) {
			len--;
			*line++ = c;
		}
	}
	*line = '\0';
	return 0;
}

const char *snd_info_get_str(char *dest, const char *src, int len)
{
	while (*src == ' ' || *src == '\t')
		src++;
	if (*src == '"' || *src == '\'') {
		char c = *src++;
		while (--len > 0 && *src && *src != c)
			*dest++ = *src++;
		if (*src == c)
			src++;
	} else {
		while (--len > 0 && *src && *src != ' ' && *src != '\t')
			*dest++ = *src++;
	}
	*dest = 0;
	while (*src == ' ' || *src == '\t')
		src++;
	return src;
}

/* ---- File operations of the published entries ---- */

static bool bad_position(loff_t pos, size_t count)
{
	return pos < 0 || pos >= 0x80000000LL || ssize_t(count) < 0;
}

static ssize_t snd_info_entry_read(file *f, char *buffer, size_t count, loff_t *offset)
{
	snd_info_private_data *data = static_cast<snd_info_private_data *>(f->private_data);
	snd_info_entry *entry = data->entry;
	loff_t pos = *offset;
	if (bad_position(pos, count))
		return -EIO;
	ssize_t size = 0;
	if (entry->content == SND_INFO_CONTENT_TEXT) {
		snd_info_buffer *buf = data->rbuffer;
		if (!buf)
			return -EIO;
		if (pos >= buf->size)
			return 0;
		size = ssize_t(buf->size - unsigned(pos));
		if (size_t(size) > count)
			size = ssize_t(count);
		if (user_write_block(buffer, buf->buffer + pos, size_t(size)))
			return -EFAULT;
	} else {
		if (pos >= entry->size)
			return 0;
		if (data_ops(entry)->read) {
			size_t n = size_t(entry->size - pos);
			if (n > count)
				n = count;
			size = entry->ops->read(entry, data->file_private_data, f, buffer, n, pos);
		}
	}
	if (size > 0)
		*offset = pos + size;
	return size;
}

static ssize_t snd_info_entry_write(file *f, const char *buffer, size_t count, loff_t *offset)
{
	snd_info_private_data *data = static_cast<snd_info_private_data *>(f->private_data);
	snd_info_entry *entry = data->entry;
	loff_t pos = *offset;
	if (bad_position(pos, count))
		return -EIO;
	ssize_t size = 0;
	if (entry->content == SND_INFO_CONTENT_TEXT) {
		snd_info_buffer *buf = data->wbuffer;
		if (!buf)
			return -EIO;
		guard<mutex_held> g(&entry->access);
		if (unsigned(pos) + count >= buf->len && resize_info_buffer(buf, unsigned(pos) + unsigned(count)) < 0)
			return -ENOMEM;
		if (user_read_block(buf->buffer + pos, buffer, count))
			return -EFAULT;
		buf->size = unsigned(pos) + unsigned(count);
		size = ssize_t(count);
	} else if (data_ops(entry)->write && count > 0) {
		/* Past the end there is nothing left to write into. */
		size_t n = pos < entry->size ? size_t(entry->size - pos) : 0;
		if (n > count)
			n = count;
		size = entry->ops->write(entry, data->file_private_data, f, buffer, n, pos);
	}
	if (size > 0)
		*offset = pos + size;
	return size;
}

static loff_t snd_info_entry_llseek(file *f, loff_t offset, int orig)
{
	snd_info_private_data *data = static_cast<snd_info_private_data *>(f->private_data);
	snd_info_entry *entry = data->entry;
	guard<mutex_held> g(&entry->access);
	if (entry->content == SND_INFO_CONTENT_DATA && data_ops(entry)->llseek)
		return entry->ops->llseek(entry, data->file_private_data, f, offset, orig);
	loff_t size = entry->content == SND_INFO_CONTENT_DATA ? entry->size : 0;
	loff_t ret;
	switch (orig) {
	case 0:
		ret = offset;
		break;
	case 1:
		ret = f->f_pos + offset;
		break;
	case 2:
		if (!size)
			return -EINVAL;
		ret = size + offset;
		break;
	default:
		return -EINVAL;
	}
	if (ret < 0)
		return -EINVAL;
	if (size && ret > size)
		ret = size;
	f->f_pos = ret;
	return ret;
}

static snd_info_buffer *new_buffer()
{
	snd_info_buffer *buffer = static_cast<snd_info_buffer *>(kmalloc(sizeof(*buffer), GFP_KERNEL | __GFP_ZERO));
	if (!buffer)
		return nullptr;
	buffer->buffer = static_cast<char *>(kmalloc(SND_INFO_BUFFER_STEP, GFP_KERNEL | __GFP_ZERO));
	if (!buffer->buffer) {
		kfree(buffer);
		return nullptr;
	}
	buffer->len = SND_INFO_BUFFER_STEP;
	return buffer;
}

static void free_buffer(snd_info_buffer *buffer)
{
	if (!buffer)
		return;
	kfree(buffer->buffer);
	kfree(buffer);
}

static int snd_info_entry_open(inode *i, file *f)
{
	mutex_lock(&info_mutex);
	proc_dir_entry *p = PDE(i);
	snd_info_entry *entry = p ? static_cast<snd_info_entry *>(p->data) : nullptr;
	if (!entry || !entry->p) {
		mutex_unlock(&info_mutex);
		return -ENODEV;
	}
	if (!try_module_get(entry->owner)) {
		mutex_unlock(&info_mutex);
		return -EFAULT;
	}
	unsigned mode = f->f_flags & O_ACCMODE;
	bool reading = mode == O_RDONLY || mode == O_RDWR;
	bool writing = mode == O_WRONLY || mode == O_RDWR;
	int err = -ENODEV;
	snd_info_private_data *data = nullptr;
	if (entry->content == SND_INFO_CONTENT_DATA &&
	    ((reading && !data_ops(entry)->read) || (writing && !data_ops(entry)->write)))
		goto fail;
	err = -ENOMEM;
	data = static_cast<snd_info_private_data *>(kmalloc(sizeof(*data), GFP_KERNEL | __GFP_ZERO));
	if (!data)
		goto fail;
	data->entry = entry;
	if (entry->content == SND_INFO_CONTENT_TEXT) {
		if (reading && !(data->rbuffer = new_buffer()))
			goto fail;
		if (writing && !(data->wbuffer = new_buffer()))
			goto fail;
	} else if (data_ops(entry)->open) {
		err = entry->ops->open(entry, (unsigned short)mode, &data->file_private_data);
		if (err < 0)
			goto fail;
	}
	f->private_data = data;
	mutex_unlock(&info_mutex);
	if (entry->content == SND_INFO_CONTENT_TEXT && reading && entry->text.read) {
		guard<mutex_held> g(&entry->access);
		entry->text.read(entry, data->rbuffer);
	}
	return 0;

fail:
	if (data) {
		free_buffer(data->rbuffer);
		free_buffer(data->wbuffer);
		kfree(data);
	}
	module_put(entry->owner);
	mutex_unlock(&info_mutex);
	return err;
}

static int snd_info_entry_release(inode *, file *f)
{
	snd_info_private_data *data = static_cast<snd_info_private_data *>(f->private_data);
	snd_info_entry *entry = data->entry;
	if (entry->content == SND_INFO_CONTENT_TEXT) {
		free_buffer(data->rbuffer);
		if (data->wbuffer) {
			if (entry->text.write) {
				guard<mutex_held> g(&entry->access);
				entry->text.write(entry, data->wbuffer);
				if (data->wbuffer->error)
					pr_warn("data write error to %s (%i)\n", entry->name, data->wbuffer->error);
			}
			free_buffer(data->wbuffer);
		}
	} else if (data_ops(entry)->release) {
		entry->ops->release(entry, (unsigned short)(f->f_flags & O_ACCMODE), data->file_private_data);
	}
	module_put(entry->owner);
	kfree(data);
	return 0;
}

static unsigned snd_info_entry_poll(file *f, poll_table *wait)
{
	snd_info_private_data *data = static_cast<snd_info_private_data *>(f->private_data);
	snd_info_entry *entry = data->entry;
	if (entry->content != SND_INFO_CONTENT_DATA)
		return 0;
	if (data_ops(entry)->poll)
		return entry->ops->poll(entry, data->file_private_data, f, wait);
	unsigned mask = 0;
	if (data_ops(entry)->read)
		mask |= POLLIN | POLLRDNORM;
	if (data_ops(entry)->write)
		mask |= POLLOUT;
	return mask;
}

static long snd_info_entry_ioctl(file *f, unsigned cmd, unsigned long arg)
{
	snd_info_private_data *data = static_cast<snd_info_private_data *>(f->private_data);
	snd_info_entry *entry = data->entry;
	if (entry->content != SND_INFO_CONTENT_DATA || !data_ops(entry)->ioctl)
		return -ENOTTY;
	return entry->ops->ioctl(entry, data->file_private_data, f, cmd, arg);
}

static int snd_info_entry_mmap(file *f, vm_area_struct *vma)
{
	snd_info_private_data *data = static_cast<snd_info_private_data *>(f->private_data);
	snd_info_entry *entry = data->entry;
	if (entry->content != SND_INFO_CONTENT_DATA || !data_ops(entry)->mmap)
		return -ENXIO;
	return entry->ops->mmap(entry, data->file_private_data, file_inode(f), f, vma);
}

static const file_operations snd_info_entry_operations = {
	.owner = nullptr,
	.llseek = snd_info_entry_llseek,
	.read = snd_info_entry_read,
	.write = snd_info_entry_write,
	.poll = snd_info_entry_poll,
	.unlocked_ioctl = snd_info_entry_ioctl,
	.mmap = snd_info_entry_mmap,
	.open = snd_info_entry_open,
	.release = snd_info_entry_release,
};

/* ---- Entries ---- */

static snd_info_entry *snd_info_create_entry(const char *name)
{
	snd_info_entry *entry = static_cast<snd_info_entry *>(kmalloc(sizeof(*entry), GFP_KERNEL | __GFP_ZERO));
	if (!entry)
		return nullptr;
	entry->name = kstrdup(name, GFP_KERNEL);
	if (!entry->name) {
		kfree(entry);
		return nullptr;
	}
	entry->mode = u16(S_IFREG | 0444);
	entry->content = SND_INFO_CONTENT_TEXT;
	__mutex_init(&entry->access, "&entry->access", nullptr);
	INIT_LIST_HEAD(&entry->children);
	INIT_LIST_HEAD(&entry->list);
	return entry;
}

snd_info_entry *snd_info_create_module_entry(module *owner, const char *name, snd_info_entry *parent)
{
	snd_info_entry *entry = snd_info_create_entry(name);
	if (entry) {
		entry->owner = owner;
		entry->parent = parent;
	}
	return entry;
}

snd_info_entry *snd_info_create_card_entry(snd_card *card, const char *name, snd_info_entry *parent)
{
	snd_info_entry *entry = snd_info_create_entry(name);
	if (entry) {
		entry->owner = card->owner;
		entry->card = card;
		entry->parent = parent;
	}
	return entry;
}

/* The /proc directory an entry goes in: its parent's, /proc/asound, or /proc for the root itself. */
static proc_dir_entry *parent_dir(snd_info_entry *entry)
{
	if (entry->parent)
		return entry->parent->p;
	return entry == snd_proc_root ? nullptr : snd_proc_root->p;
}

int snd_info_register(snd_info_entry *entry)
{
	if (!entry || !entry->name)
		return -ENXIO;
	guard<mutex_held> g(&info_mutex);
	proc_dir_entry *root = parent_dir(entry);
	if (entry != snd_proc_root && !root)
		return -ENOMEM;
	proc_dir_entry *p;
	if ((entry->mode & S_IFMT) == S_IFDIR) {
		p = proc_mkdir_mode(entry->name, entry->mode & 0777, root);
		if (!p)
			return -ENOMEM;
	} else {
		p = proc_create_data(entry->name, entry->mode, root, &snd_info_entry_operations, entry);
		if (!p)
			return -ENOMEM;
		p->size = entry->size;
	}
	entry->p = p;
	if (entry->parent)
		list_add_tail(&entry->list, &entry->parent->children);
	return 0;
}

/* [info_mutex] Unpublishes the entry and everything below it. */
static void snd_info_disconnect(snd_info_entry *entry)
{
	snd_info_entry *child, *next;
	list_for_each_entry_safe(child, next, &entry->children, list)
		snd_info_disconnect(child);
	list_del_init(&entry->list);
	if (!entry->p)
		return;
	remove_proc_entry(entry->name, entry->p->parent);
	entry->p = nullptr;
}

void snd_info_free_entry(snd_info_entry *entry)
{
	if (!entry)
		return;
	if (entry->p) {
		guard<mutex_held> g(&info_mutex);
		snd_info_disconnect(entry);
	}
	kfree(entry->name);
	if (entry->private_free)
		entry->private_free(entry);
	kfree(entry);
}

/* ---- Card directories ---- */

int snd_info_card_create(snd_card *card)
{
	char str[8];
	snprintf(str, sizeof(str), "card%i", card->number);
	snd_info_entry *entry = snd_info_create_card_entry(card, str, nullptr);
	if (!entry)
		return -ENOMEM;
	entry->mode = u16(S_IFDIR | 0555);
	if (snd_info_register(entry) < 0) {
		snd_info_free_entry(entry);
		return -ENOMEM;
	}
	card->proc_root = entry;
	return 0;
}

int snd_info_card_register(snd_card *card)
{
	if (!strcmp(card->id, card->proc_root->name))
		return 0;
	guard<mutex_held> g(&info_mutex);
	proc_dir_entry *p = proc_symlink(card->id, snd_proc_root->p, card->proc_root->name);
	if (!p)
		return -ENOMEM;
	card->proc_root_link = p;
	return 0;
}

/* [info_mutex] */
static void remove_id_link(snd_card *card)
{
	if (card->proc_root_link) {
		remove_proc_entry(card->proc_root_link->name, snd_proc_root->p);
		card->proc_root_link = nullptr;
	}
}

void snd_info_card_id_change(snd_card *card)
{
	guard<mutex_held> g(&info_mutex);
	remove_id_link(card);
	if (strcmp(card->id, card->proc_root->name))
		card->proc_root_link = proc_symlink(card->id, snd_proc_root->p, card->proc_root->name);
}

void snd_info_card_disconnect(snd_card *card)
{
	if (!card)
		return;
	guard<mutex_held> g(&info_mutex);
	remove_id_link(card);
	if (card->proc_root)
		snd_info_disconnect(card->proc_root);
}

int snd_info_card_free(snd_card *card)
{
	if (!card)
		return 0;
	snd_info_free_entry(card->proc_root);
	card->proc_root = nullptr;
	return 0;
}

/* ---- Entries as component devices of a card ---- */

static int snd_info_dev_free_entry(snd_device *device)
{
	snd_info_free_entry(static_cast<snd_info_entry *>(device->device_data));
	return 0;
}

static int snd_info_dev_register_entry(snd_device *device)
{
	return snd_info_register(static_cast<snd_info_entry *>(device->device_data));
}

static int snd_info_dev_disconnect_entry(snd_device *device)
{
	guard<mutex_held> g(&info_mutex);
	snd_info_disconnect(static_cast<snd_info_entry *>(device->device_data));
	return 0;
}

int snd_card_proc_new(snd_card *card, const char *name, snd_info_entry **entryp)
{
	static const snd_device_ops ops = {
		.dev_free = snd_info_dev_free_entry,
		.dev_register = snd_info_dev_register_entry,
		.dev_disconnect = snd_info_dev_disconnect_entry,
	};
	snd_info_entry *entry = snd_info_create_card_entry(card, name, card->proc_root);
	if (!entry)
		return -ENOMEM;
	int err = snd_device_new(card, SND_DEV_INFO, entry, &ops);
	if (err < 0) {
		snd_info_free_entry(entry);
		return err;
	}
	if (entryp)
		*entryp = entry;
	return 0;
}

snd_info_entry *snd_info_text_entry(const char *name, snd_info_entry *parent,
				    void (*read)(snd_info_entry *entry, snd_info_buffer *buffer))
{
	snd_info_entry *entry = snd_info_create_module_entry(nullptr, name, parent);
	if (!entry)
		return nullptr;
	entry->text.read = read;
	if (snd_info_register(entry) < 0) {
		snd_info_free_entry(entry);
		return nullptr;
	}
	return entry;
}

/* ---- The root tree ---- */

static void snd_info_version_read(snd_info_entry *, snd_info_buffer *buffer)
{
	snd_iprintf(buffer, "Tovra Driver Version k%s.\n", utsname()->release);
}

static snd_info_entry *create_dir(const char *name)
{
	snd_info_entry *entry = snd_info_create_module_entry(nullptr, name, nullptr);
	if (!entry)
		return nullptr;
	entry->mode = u16(S_IFDIR | 0555);
	if (snd_info_register(entry) < 0) {
		snd_info_free_entry(entry);
		return nullptr;
	}
	return entry;
}

int __init snd_info_init()
{
	snd_info_entry *root = snd_info_create_module_entry(nullptr, "asound", nullptr);
	if (!root)
		return -ENOMEM;
	root->mode = u16(S_IFDIR | 0555);
	snd_proc_root = root;
	if (snd_info_register(root) < 0) {
		snd_proc_root = nullptr;
		snd_info_free_entry(root);
		return -ENOMEM;
	}
	snd_oss_root = create_dir("oss");
	snd_seq_root = create_dir("seq");
	if (!snd_oss_root || !snd_seq_root) {
		snd_info_done();
		return -ENOMEM;
	}
	snd_info_version_entry = snd_info_text_entry("version", nullptr, snd_info_version_read);
	snd_minor_info_init();
	snd_minor_info_oss_init();
	snd_card_info_init();
	return 0;
}

int snd_info_done()
{
	snd_card_info_done();
	snd_minor_info_oss_done();
	snd_minor_info_done();
	snd_info_free_entry(snd_info_version_entry);
	snd_info_version_entry = nullptr;
	snd_info_free_entry(snd_seq_root);
	snd_seq_root = nullptr;
	snd_info_free_entry(snd_oss_root);
	snd_oss_root = nullptr;
	snd_info_free_entry(snd_proc_root);
	snd_proc_root = nullptr;
	return 0;
}
