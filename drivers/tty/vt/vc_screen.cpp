/*
 * Character major 7: the screens of the virtual consoles as files. Minor
 * N (1-63) is console N's characters, one byte a cell; 128 + N is its
 * cells as character and attribute bytes behind a 4-byte header of rows,
 * columns and the cursor's column and row. Minors 0 and 128 follow the
 * shown console and read what is shown, scroll-back included.
 *
 * Every screen access is under the console lock, dropped only around the
 * copies to and from user space; each pass looks the console up again.
 */
#include <qarno/bug.h>
#include <qarno/cdev.h>
#include <qarno/console.h>
#include <qarno/console_struct.h>
#include <qarno/device.h>
#include <qarno/errno.h>
#include <qarno/fcntl.h>
#include <qarno/fs.h>
#include <qarno/gfp.h>
#include <qarno/init.h>
#include <qarno/irqflags.h>
#include <qarno/kdev_t.h>
#include <qarno/kernel.h>
#include <qarno/notifier.h>
#include <qarno/poll.h>
#include <qarno/printk.h>
#include <qarno/signal.h>
#include <qarno/slab.h>
#include <qarno/uaccess.h>
#include <qarno/vt_kern.h>
#include <qarno/wait.h>
#include <asm/page.h>

constexpr unsigned VCS_MAJOR = 7;
constexpr unsigned VCS_ATTR = 128; /* minor bit of the attribute form */
constexpr long HEADER_SIZE = 4;
constexpr size_t CON_BUF_SIZE = PAGE_SIZE;

/* Change notification of one open file, made on its first poll or fasync. */
struct vcs_poll_data {
	notifier_block notifier; /* on the VT chain */
	unsigned cons_num;       /* minor & 0x7f: 0 the shown console, else console + 1 */
	bool seen_last_update;   /* a read came after the last screen update */
	wait_queue_head waitq;
	fasync_struct *fasync;
};

static int vcs_notifier(notifier_block *nb, unsigned long code, void *data)
{
	if (code != VT_UPDATE)
		return NOTIFY_DONE;
	vcs_poll_data *poll = container_of(nb, vcs_poll_data, notifier);
	const vc_record *vc = static_cast<vt_notifier_param *>(data)->vc;
	unsigned currcons = poll->cons_num ? poll->cons_num - 1 : (unsigned)fg_console;
	if (currcons != vc->num)
		return NOTIFY_DONE;
	poll->seen_last_update = false;
	wake_up_interruptible(&poll->waitq);
	kill_fasync(&poll->fasync, SIGIO, POLL_IN);
	return NOTIFY_OK;
}

static void vcs_poll_data_free(vcs_poll_data *poll)
{
	unregister_vt_notifier(&poll->notifier);
	kfree(poll);
}

/* The file's record, made and put on the chain when it has none; null without memory. */
static vcs_poll_data *vcs_poll_data_get(file *f)
{
	if (f->private_data)
		return static_cast<vcs_poll_data *>(f->private_data);
	auto *poll = static_cast<vcs_poll_data *>(kmalloc(sizeof(vcs_poll_data), GFP_KERNEL | __GFP_ZERO));
	if (!poll)
		return nullptr;
	poll->cons_num = MINOR(file_inode(f)->i_rdev) & 0x7f;
	__init_waitqueue_head(&poll->waitq, "&poll->waitq", nullptr);
	poll->notifier.notifier_call = vcs_notifier;
	if (register_vt_notifier(&poll->notifier)) {
		kfree(poll);
		return nullptr;
	}
	vcs_poll_data *winner;
	{
		guard<irqsave> g;
		winner = static_cast<vcs_poll_data *>(f->private_data);
		if (!winner)
			f->private_data = poll;
	}
	if (winner) {
		/* Another thread made one meanwhile: theirs stays. */
		vcs_poll_data_free(poll);
		return winner;
	}
	return poll;
}

/* The console a minor names, or null; *viewed tells whether it is the shown one. */
static vc_record *vcs_vc(const inode *i, bool *viewed)
{
	unsigned currcons = MINOR(i->i_rdev) & 0x7f;
	*viewed = !currcons;
	unsigned n = currcons ? currcons - 1 : (unsigned)fg_console;
	return n < MAX_NR_CONSOLES ? vc_cons[n].d : nullptr;
}

/* Bytes in the file, or -ENXIO when its console is gone. */
static long vcs_size(const inode *i)
{
	WARN_ON_ONCE(!is_console_locked() && !oops_in_progress);
	bool viewed;
	const vc_record *vc = vcs_vc(i, &viewed);
	if (!vc)
		return -ENXIO;
	long size = (long)(vc->rows * vc->cols);
	if (MINOR(i->i_rdev) & VCS_ATTR)
		size = 2 * size + HEADER_SIZE;
	return size;
}

static loff_t vcs_lseek(file *f, loff_t offset, int whence)
{
	console_lock();
	long size = vcs_size(file_inode(f));
	console_unlock();
	if (size < 0)
		return size;
	switch (whence) {
	case 0:
		break;
	case 1:
		offset += f->f_pos;
		break;
	case 2:
		offset += size;
		break;
	default:
		return -EINVAL;
	}
	if (offset < 0 || offset > size)
		return -EINVAL;
	f->f_pos = offset;
	return offset;
}

/* Walks cells in screen order, finding the address afresh at each row start. */
struct cell_walk {
	vc_record *vc;
	bool viewed;
	unsigned cell;
	u16 *org; /* null: not yet found */
};

static void walk_start(cell_walk *w, unsigned cell)
{
	w->cell = cell;
	w->org = nullptr;
}

static void walk_next(cell_walk *w)
{
	w->cell++;
	w->org = w->org && w->cell % w->vc->cols ? w->org + 1 : nullptr;
}

/* The current cell's address; found only when used, so a walk may end past the screen. */
static u16 *walk_org(cell_walk *w)
{
	if (!w->org)
		w->org = screen_pos(w->vc, (int)w->cell, w->viewed);
	return w->org;
}

/* Fills out with the file's bytes from pos; pos + n lies within the file. */
static void vcs_fill(cell_walk *w, bool attr, long pos, u8 *out, size_t n)
{
	size_t k = 0;
	if (!attr) {
		walk_start(w, (unsigned)pos);
		for (; k < n; k++, walk_next(w))
			out[k] = (u8)vcs_scr_readw(w->vc, walk_org(w));
		return;
	}
	if (pos < HEADER_SIZE) {
		u8 header[HEADER_SIZE] = { (u8)w->vc->rows, (u8)w->vc->cols };
		getconsxy(w->vc, header + 2);
		while (pos < HEADER_SIZE && k < n)
			out[k++] = header[pos++];
	}
	if (k == n)
		return;
	pos -= HEADER_SIZE;
	bool odd = pos & 1;
	/* Cells are read whole, character byte first. */
	for (walk_start(w, (unsigned)(pos / 2)); k < n; walk_next(w)) {
		u16 cell = vcs_scr_readw(w->vc, walk_org(w));
		if (!odd)
			out[k++] = (u8)cell;
		odd = false;
		if (k < n)
			out[k++] = (u8)(cell >> 8);
	}
}

/* The bounce page of a read or write, or null; the console is then locked and w names it. */
static u8 *vcs_begin(const inode *ino, cell_walk *w)
{
	u8 *con_buf = reinterpret_cast<u8 *>(__get_free_page(GFP_KERNEL));
	if (!con_buf)
		return nullptr;
	console_lock();
	w->vc = vcs_vc(ino, &w->viewed);
	return con_buf;
}

static void vcs_end(u8 *con_buf)
{
	console_unlock();
	free_page((unsigned long)con_buf);
}

static ssize_t vcs_read(file *f, char *buf, size_t count, loff_t *ppos)
{
	const inode *ino = file_inode(f);
	bool attr = MINOR(ino->i_rdev) & VCS_ATTR;
	cell_walk w;
	u8 *con_buf = vcs_begin(ino, &w);
	if (!con_buf)
		return -ENOMEM;
	loff_t pos = *ppos;
	ssize_t read = 0, ret = -ENXIO;
	if (!w.vc)
		goto unlock;
	ret = -EINVAL;
	if (pos < 0)
		goto unlock;
	if (count && f->private_data)
		static_cast<vcs_poll_data *>(f->private_data)->seen_last_update = true;
	ret = 0;
	while (count) {
		long size = vcs_size(ino);
		if (size < 0) {
			if (!read)
				ret = size;
			break;
		}
		if (pos >= size)
			break;
		if ((loff_t)count > size - pos)
			count = (size_t)(size - pos);
		size_t this_round = count < CON_BUF_SIZE ? count : CON_BUF_SIZE;
		w.vc = vcs_vc(ino, &w.viewed);
		vcs_fill(&w, attr, (long)pos, con_buf, this_round);

		console_unlock();
		size_t left = user_write_block(buf, con_buf, this_round);
		console_lock();
		size_t done = this_round - left;
		read += (ssize_t)done;
		pos += done;
		buf += done;
		count -= done;
		if (left) {
			if (!read)
				ret = -EFAULT;
			break;
		}
	}
	*ppos += read;
	if (read)
		ret = read;
unlock:
	vcs_end(con_buf);
	return ret;
}

/* Stores n bytes of in at pos; pos + n lies within the file. */
static void vcs_store(cell_walk *w, bool attr, long pos, const u8 *in, size_t n)
{
	vc_record *vc = w->vc;
	if (attr && pos < HEADER_SIZE) {
		u8 header[HEADER_SIZE] = {};
		getconsxy(vc, header + 2);
		while (pos < HEADER_SIZE && n) {
			header[pos++] = *in++;
			n--;
		}
		/* The shown-console devices do not move the cursor. */
		if (!w->viewed)
			putconsxy(vc, header + 2);
	}
	if (!n)
		return;
	long cell = attr ? (pos - HEADER_SIZE) / 2 : pos;
	walk_start(w, (unsigned)cell);
	u16 *start = walk_org(w);
	int cells = 0;
	if (attr && ((pos - HEADER_SIZE) & 1)) {
		u16 old = vcs_scr_readw(vc, walk_org(w));
		vcs_scr_writew(vc, (u16)((old & 0xff) | (*in++ << 8)), walk_org(w));
		n--;
		cells++;
		walk_next(w);
	}
	for (; n; cells++, walk_next(w)) {
		u16 old = vcs_scr_readw(vc, walk_org(w));
		if (attr && n >= 2) {
			vcs_scr_writew(vc, (u16)(in[0] | (in[1] << 8)), walk_org(w));
			in += 2;
			n -= 2;
		} else {
			vcs_scr_writew(vc, (u16)((old & 0xff00) | *in++), walk_org(w));
			n--;
		}
	}
	update_region(vc, (unsigned long)start, cells);
}

static ssize_t vcs_write(file *f, const char *buf, size_t count, loff_t *ppos)
{
	const inode *ino = file_inode(f);
	bool attr = MINOR(ino->i_rdev) & VCS_ATTR;
	cell_walk w;
	u8 *con_buf = vcs_begin(ino, &w);
	if (!con_buf)
		return -ENOMEM;
	loff_t pos = *ppos;
	ssize_t written = 0, ret = -ENXIO;
	long size;
	if (!w.vc)
		goto unlock;
	size = vcs_size(ino);
	ret = -EINVAL;
	if (pos < 0 || pos > size)
		goto unlock;
	if ((loff_t)count > size - pos)
		count = (size_t)(size - pos);
	ret = 0;
	while (count) {
		size_t this_round = count < CON_BUF_SIZE ? count : CON_BUF_SIZE;
		console_unlock();
		size_t left = user_read_block(con_buf, buf, this_round);
		console_lock();
		this_round -= left;
		if (!this_round) {
			if (!written)
				ret = -EFAULT;
			break;
		}
		w.vc = vcs_vc(ino, &w.viewed);
		if (!w.vc) {
			if (!written)
				ret = -ENXIO;
			break;
		}
		size = vcs_size(ino);
		if (pos >= size)
			break;
		if ((loff_t)this_round > size - pos)
			this_round = (size_t)(size - pos);
		vcs_store(&w, attr, (long)pos, con_buf, this_round);
		written += (ssize_t)this_round;
		pos += this_round;
		buf += this_round;
		count -= this_round;
		if (left)
			break;
	}
	*ppos += written;
	if (written) {
		ret = written;
		if (w.vc)
			vcs_scr_updated(w.vc);
	}
unlock:
	vcs_end(con_buf);
	return ret;
}

static unsigned vcs_poll(file *f, poll_table *wait)
{
	vcs_poll_data *poll = vcs_poll_data_get(f);
	if (!poll)
		return DEFAULT_POLLMASK | POLLERR | POLLPRI;
	poll_wait(f, &poll->waitq, wait);
	return poll->seen_last_update ? DEFAULT_POLLMASK : DEFAULT_POLLMASK | POLLERR | POLLPRI;
}

static int vcs_fasync(int fd, file *f, int on)
{
	auto *poll = static_cast<vcs_poll_data *>(f->private_data);
	if (!poll) {
		if (!on)
			return 0;
		poll = vcs_poll_data_get(f);
		if (!poll)
			return -ENOMEM;
	}
	return fasync_helper(fd, f, on, &poll->fasync);
}

static int vcs_open(inode *i, file *)
{
	unsigned currcons = MINOR(i->i_rdev) & 0x7f;
	int ret = 0;
	console_lock();
	if (currcons && !vc_cons_allocated(currcons - 1))
		ret = -ENXIO;
	console_unlock();
	return ret;
}

static int vcs_release(inode *, file *f)
{
	if (f->private_data)
		vcs_poll_data_free(static_cast<vcs_poll_data *>(f->private_data));
	return 0;
}

static const file_operations vcs_fops = {
	.llseek = vcs_lseek,
	.read = vcs_read,
	.write = vcs_write,
	.poll = vcs_poll,
	.open = vcs_open,
	.release = vcs_release,
	.fasync = vcs_fasync,
};

static constinit device_class *vc_class;

void vcs_make_sysfs(int index)
{
	if (!vc_class)
		return;
	device_create(vc_class, nullptr, MKDEV(VCS_MAJOR, index + 1), nullptr, "vcs%u", index + 1);
	device_create(vc_class, nullptr, MKDEV(VCS_MAJOR, index + 129), nullptr, "vcsa%u", index + 1);
}

void vcs_remove_sysfs(int index)
{
	if (!vc_class)
		return;
	device_destroy(vc_class, MKDEV(VCS_MAJOR, index + 1));
	device_destroy(vc_class, MKDEV(VCS_MAJOR, index + 129));
}

int __init vcs_init()
{
	if (register_chrdev(VCS_MAJOR, "vcs", &vcs_fops))
		panic("unable to get major %d for vcs device", VCS_MAJOR);
	device_class *cls = class_create(nullptr, "vc");
	if (IS_ERR(cls))
		return (int)PTR_ERR(cls);
	vc_class = cls;
	device_create(vc_class, nullptr, MKDEV(VCS_MAJOR, 0), nullptr, "vcs");
	device_create(vc_class, nullptr, MKDEV(VCS_MAJOR, VCS_ATTR), nullptr, "vcsa");
	vcs_make_sysfs(0);
	return 0;
}
