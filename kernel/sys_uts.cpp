/*
 * The system's name: the uname calls in their three record sizes, the
 * host and domain name setters, and the /proc/sys/kernel files of the
 * name fields.
 */
#include <qarno/cred.h>
#include <qarno/ctype.h>
#include <qarno/errno.h>
#include <qarno/init.h>
#include <qarno/kernel.h>
#include <qarno/sched.h>
#include <qarno/string.h>
#include <qarno/syscalls.h>
#include <qarno/utsname.h>
#include <qarno/sysctl.h>
#include <qarno/uaccess.h>
#include <qarno/utsname.h>

constexpr char RELEASE[] = "3.9.6";

constinit uts_namespace init_uts_ns = {
	2,
	{ "Qarno", "(none)", "3.9.6", "#1 Thu Sep 4 14:20:49 UTC 2014", "mips", "(none)" },
	&init_user_ns,
	0xEFFFFFFE,
};
constinit DECLARE_RWSEM(uts_sem);

new_utsname *utsname() { return &init_uts_ns.name; }

/* Old programs that expect a 2.6 release get 2.6.(40 + minor) and the release's suffix. */
static int override_release(char *release, size_t len)
{
	if (!(get_current()->personality & UNAME26))
		return 0;
	const char *rest = RELEASE;
	unsigned int minor = 0;
	for (int dots = 0; *rest; rest++) {
		if (*rest == '.' && ++dots >= 3)
			break;
		if (!isdigit(*rest) && *rest != '.')
			break;
		if (dots == 1 && isdigit(*rest))
			minor = minor * 10 + (unsigned int)(*rest - '0');
	}
	char buf[UTS_FIELD] = {};
	snprintf(buf, len, "2.6.%u%s", minor + 40, rest);
	return user_write_block(release, buf, len) ? -EFAULT : 0;
}

/* The first size bytes of the record, then the release override. */
static long copy_name(void *to, size_t size, char *release)
{
	down_read(&uts_sem);
	size_t left = user_write_block(to, &init_uts_ns.name, size);
	up_read(&uts_sem);
	if (left)
		return -EFAULT;
	return override_release(release, UTS_FIELD);
}

long sys_newuname(new_utsname *name) { return copy_name(name, sizeof(*name), name->release); }

/* The first five fields. */
long sys_uname(old_utsname *name) { return name ? copy_name(name, sizeof(*name), name->release) : -EFAULT; }

/* Five 9-byte fields: the first 8 bytes of each and a NUL. */
long sys_olduname(oldold_utsname *name)
{
	if (!name || !user_range_ok(name, sizeof(*name)))
		return -EFAULT;
	oldold_utsname out = {};
	down_read(&uts_sem);
	const char *from[5] = { init_uts_ns.name.sysname, init_uts_ns.name.nodename, init_uts_ns.name.release,
				init_uts_ns.name.version, init_uts_ns.name.machine };
	for (int i = 0; i < 5; i++)
		memcpy(out.field[i], from[i], 8);
	up_read(&uts_sem);
	if (user_write_block(name, &out, sizeof(out)))
		return -EFAULT;
	return override_release(name->field[2], 9);
}

/* Stores a new host or domain name of len bytes into field. */
static long set_name(char *field, const char *name, int len, int item)
{
	if (!ns_capable(init_uts_ns.user_ns, CAP_SYS_ADMIN))
		return -EPERM;
	if ((unsigned int)len > UTS_FIELD - 1)
		return -EINVAL;
	char tmp[UTS_FIELD];
	if (user_read_block(tmp, name, (size_t)len))
		return -EFAULT;
	down_write(&uts_sem);
	memcpy(field, tmp, (size_t)len);
	memset(field + len, 0, (size_t)(UTS_FIELD - len));
	up_write(&uts_sem);
	uts_proc_notify(item);
	return 0;
}

long sys_sethostname(const char *name, int len)
{
	return set_name(init_uts_ns.name.nodename, name, len, UTS_PROC_HOSTNAME);
}

long sys_setdomainname(const char *name, int len)
{
	return set_name(init_uts_ns.name.domainname, name, len, UTS_PROC_DOMAINNAME);
}

/* The node name and its NUL, as much as fits: a short buffer gets no NUL. */
long sys_gethostname(char *name, int len)
{
	if (len < 0)
		return -EINVAL;
	char tmp[UTS_FIELD];
	down_read(&uts_sem);
	size_t n = strlen(init_uts_ns.name.nodename) + 1;
	if (n > (size_t)len)
		n = (size_t)len;
	memcpy(tmp, init_uts_ns.name.nodename, n);
	up_read(&uts_sem);
	return user_write_block(name, tmp, n) ? -EFAULT : 0;
}

/* The files of /proc/sys/kernel: the fields, under the lock, with pollers told of writes. */
static int proc_do_uts_string(ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos)
{
	int r;
	if (write) {
		down_write(&uts_sem);
		r = proc_dostring(table, write, buffer, lenp, ppos);
		up_write(&uts_sem);
		if (table->poll)
			proc_sys_poll_notify(table->poll);
	} else {
		down_read(&uts_sem);
		r = proc_dostring(table, write, buffer, lenp, ppos);
		up_read(&uts_sem);
	}
	return r;
}

static constinit ctl_table_poll hostname_poll = { 0, __WAIT_QUEUE_HEAD_INITIALIZER(hostname_poll.wait) };
static constinit ctl_table_poll domainname_poll = { 0, __WAIT_QUEUE_HEAD_INITIALIZER(domainname_poll.wait) };

static constexpr ctl_table uts_entry(const char *name, char *field, umode_t mode, ctl_table_poll *poll = nullptr)
{
	return { name, field, UTS_FIELD, mode, nullptr, proc_do_uts_string, poll, nullptr, nullptr };
}

static constinit ctl_table uts_kern_table[] = {
	uts_entry("ostype", init_uts_ns.name.sysname, 0444),
	uts_entry("osrelease", init_uts_ns.name.release, 0444),
	uts_entry("version", init_uts_ns.name.version, 0444),
	uts_entry("hostname", init_uts_ns.name.nodename, 0644, &hostname_poll),
	uts_entry("domainname", init_uts_ns.name.domainname, 0644, &domainname_poll),
	{},
};

void uts_proc_notify(int item)
{
	proc_sys_poll_notify(item == UTS_PROC_HOSTNAME ? &hostname_poll : &domainname_poll);
}

static int utsname_sysctl_init()
{
	register_sysctl("kernel", uts_kern_table);
	return 0;
}
device_initcall(utsname_sysctl_init, 070);
