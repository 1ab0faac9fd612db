/*
 * Small files whose contents live in a kernel buffer: window copies that
 * keep the file position, transaction files (a request written, its answer
 * read back from the same open file) and attribute files of one 64-bit
 * value shown through a format.
 */
#include <qarno/bootmem.h>
#include <qarno/bug.h>
#include <qarno/errno.h>
#include <qarno/file.h>
#include <qarno/fs.h>
#include <qarno/gfp.h>
#include <qarno/kernel.h>
#include <qarno/mutex.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <qarno/uaccess.h>

/* The bytes to move at pos: cut at the end, 0 for none, -EINVAL for a negative position. */
static ssize_t window(loff_t pos, size_t count, size_t available)
{
	if (pos < 0)
		return -EINVAL;
	if ((u64)pos >= available)
		return 0;
	return count < available - pos ? count : available - pos;
}

/* A user copy that left left of n bytes: a short copy is a success, none at all a fault. */
static ssize_t moved(loff_t *ppos, size_t n, size_t left)
{
	if (n && left == n)
		return -EFAULT;
	*ppos += n - left;
	return n - left;
}

ssize_t simple_read_from_buffer(void *to, size_t count, loff_t *ppos, const void *from, size_t available)
{
	ssize_t n = window(*ppos, count, available);
	if (n <= 0)
		return n;
	return moved(ppos, n, user_write_block(to, static_cast<const char *>(from) + *ppos, n));
}

ssize_t simple_write_to_buffer(void *to, size_t available, loff_t *ppos, const void *from, size_t count)
{
	ssize_t n = window(*ppos, count, available);
	if (n <= 0)
		return n;
	return moved(ppos, n, user_read_block(static_cast<char *>(to) + *ppos, from, n));
}

ssize_t memory_read_from_buffer(void *to, size_t count, loff_t *ppos, const void *from, size_t available)
{
	ssize_t n = window(*ppos, count, available);
	if (n <= 0)
		return n;
	memcpy(to, static_cast<const char *>(from) + *ppos, n);
	*ppos += n;
	return n;
}

/* The page of a transaction file: the answer's size, then the request or answer. */
struct simple_transaction_argresp {
	ssize_t size;
	char data[];
};
constexpr size_t SIMPLE_TRANSACTION_LIMIT = PAGE_SIZE - sizeof(simple_transaction_argresp);

char *simple_transaction_get(file *f, const char *buf, size_t size)
{
	if (size > SIMPLE_TRANSACTION_LIMIT - 1)
		return ERR_PTR<char>(-EFBIG);
	auto *ar = reinterpret_cast<simple_transaction_argresp *>(get_zeroed_page(GFP_KERNEL));
	if (!ar)
		return ERR_PTR<char>(-ENOMEM);
	/* One request per open file: a second one does not wait for the first. */
	if (f->private_data) {
		free_page((unsigned long)ar);
		return ERR_PTR<char>(-EBUSY);
	}
	f->private_data = ar;
	if (user_read_block(ar->data, buf, size))
		return ERR_PTR<char>(-EFAULT);
	return ar->data;
}

void simple_transaction_set(file *f, size_t n)
{
	auto *ar = static_cast<simple_transaction_argresp *>(f->private_data);
	BUG_ON(n > SIMPLE_TRANSACTION_LIMIT);
	ar->size = n;
}

ssize_t simple_transaction_read(file *f, char *buf, size_t size, loff_t *pos)
{
	auto *ar = static_cast<simple_transaction_argresp *>(f->private_data);
	if (!ar)
		return 0;
	return simple_read_from_buffer(buf, size, pos, ar->data, ar->size);
}

int simple_transaction_release(inode *, file *f)
{
	free_page((unsigned long)f->private_data);
	return 0;
}

struct simple_attr {
	int (*get)(void *data, u64 *val);
	int (*set)(void *data, u64 val);
	char get_buf[24]; /* the value as read, kept for reads past position 0 */
	char set_buf[24];
	void *data;
	const char *fmt;
	mutex mtx;
};

int simple_attr_open(inode *i, file *f, int (*get)(void *, u64 *), int (*set)(void *, u64), const char *fmt)
{
	simple_attr *attr = static_cast<simple_attr *>(kmalloc(sizeof(*attr), GFP_KERNEL));
	if (!attr)
		return -ENOMEM;
	attr->get = get;
	attr->set = set;
	attr->get_buf[0] = 0;
	attr->data = i->i_private;
	attr->fmt = fmt;
	mutex_init(&attr->mtx);
	f->private_data = attr;
	return nonseekable_open(i, f);
}

int simple_attr_release(inode *, file *f)
{
	kfree(f->private_data);
	return 0;
}

ssize_t simple_attr_read(file *f, char *buf, size_t len, loff_t *ppos)
{
	simple_attr *attr = static_cast<simple_attr *>(f->private_data);
	if (!attr->get)
		return -EACCES;
	ssize_t ret = mutex_lock_interruptible(&attr->mtx);
	if (ret)
		return ret;
	size_t size;
	if (*ppos) {
		/* One value read in pieces stays the value first read. */
		size = strlen(attr->get_buf);
	} else {
		u64 val;
		ret = attr->get(attr->data, &val);
		if (ret)
			goto out;
		size = scnprintf(attr->get_buf, sizeof(attr->get_buf), attr->fmt, (unsigned long long)val);
	}
	ret = simple_read_from_buffer(buf, len, ppos, attr->get_buf, size);
out:
	mutex_unlock(&attr->mtx);
	return ret;
}

ssize_t simple_attr_write(file *f, const char *buf, size_t len, loff_t *)
{
	simple_attr *attr = static_cast<simple_attr *>(f->private_data);
	if (!attr->set)
		return -EACCES;
	ssize_t ret = mutex_lock_interruptible(&attr->mtx);
	if (ret)
		return ret;
	size_t size = len < sizeof(attr->set_buf) - 1 ? len : sizeof(attr->set_buf) - 1;
	ret = -EFAULT;
	if (!user_read_block(attr->set_buf, buf, size)) {
		attr->set_buf[size] = 0;
		u64 val = simple_strtoll(attr->set_buf, nullptr, 0);
		ret = attr->set(attr->data, val);
		if (ret == 0)
			ret = len; /* all of it taken, even what was not parsed */
	}
	mutex_unlock(&attr->mtx);
	return ret;
}
