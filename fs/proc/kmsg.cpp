/* /proc/kmsg: the kernel log as a stream for a log daemon, each read consuming what it returns. */
#include <qarno/errno.h>
#include <qarno/file.h>
#include <qarno/fs.h>
#include <qarno/init.h>
#include <qarno/poll.h>
#include <qarno/printk.h>
#include <qarno/proc_fs.h>

namespace {

int kmsg_open(inode *, file *) { return do_syslog(SYSLOG_ACTION_OPEN, nullptr, 0, true); }

int kmsg_release(inode *, file *)
{
	(void)do_syslog(SYSLOG_ACTION_CLOSE, nullptr, 0, true);
	return 0;
}

ssize_t kmsg_read(file *f, char *buf, size_t count, loff_t *)
{
	if ((f->f_flags & O_NONBLOCK) && !do_syslog(SYSLOG_ACTION_SIZE_UNREAD, nullptr, 0, true))
		return -EAGAIN;
	return do_syslog(SYSLOG_ACTION_READ, buf, (int)count, true);
}

unsigned kmsg_poll(file *f, poll_table *wait)
{
	poll_wait(f, &log_wait, wait);
	return do_syslog(SYSLOG_ACTION_SIZE_UNREAD, nullptr, 0, true) ? POLLIN | POLLRDNORM : 0;
}

constexpr file_operations proc_kmsg_operations = {
	.llseek = generic_file_llseek,
	.read = kmsg_read,
	.poll = kmsg_poll,
	.open = kmsg_open,
	.release = kmsg_release,
};

} // namespace

static int __init proc_kmsg_init()
{
	proc_create("kmsg", 0400, nullptr, &proc_kmsg_operations);
	return 0;
}
device_initcall(proc_kmsg_init, 215);
