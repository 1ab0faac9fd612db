/*
 * Messages about a device: "<driver, bus or class> <device>: text", with
 * a dictionary naming the device's subsystem and identity on the record.
 */
#include <qarno/errno.h>
#include <qarno/kernel.h>
#include <qarno/netdevice.h>
#include <qarno/printk.h>
#include <qarno/string.h>
#include "base.h"

namespace {

constexpr size_t DICT_LEN = 128;

int level_of(const char *level) { return level[0] == KERN_SOH[0] && level[1] >= '0' && level[1] <= '7' ? level[1] - '0' : -1; }

int __dev_printk(const char *level, const device *dev, nested_format *vaf)
{
	if (!dev)
		return printk("%s(NULL device *): %pV", level, vaf);
	return dev_printk_emit(level_of(level), dev, "%s %s: %pV", dev_driver_string(dev), dev_name(dev), vaf);
}

} // namespace

const char *dev_driver_string(const device *dev)
{
	device_driver *drv = dev->driver;
	if (drv)
		return drv->name;
	if (dev->bus)
		return dev->bus->name;
	return dev->cls ? dev->cls->name : "";
}

int create_syslog_header(const device *dev, char *hdr, size_t hdrlen)
{
	const char *subsys;
	if (dev->cls)
		subsys = dev->cls->name;
	else if (dev->bus)
		subsys = dev->bus->name;
	else
		return 0;
	size_t pos = scnprintf(hdr, hdrlen, "SUBSYSTEM=%s", subsys);
	if (pos + 1 >= hdrlen)
		return pos;
	pos++; /* the NUL between the entries */
	if (MAJOR(dev->devt))
		pos += scnprintf(hdr + pos, hdrlen - pos, "DEVICE=%c%u:%u", strcmp(subsys, "block") ? 'c' : 'b',
				 MAJOR(dev->devt), MINOR(dev->devt));
	else if (!strcmp(subsys, "net")) /* an interface's name can change, its index cannot */
		pos += scnprintf(hdr + pos, hdrlen - pos, "DEVICE=n%u", unsigned(to_net_dev(dev)->ifindex));
	else
		pos += scnprintf(hdr + pos, hdrlen - pos, "DEVICE=+%s:%s", subsys, dev_name(dev));
	return pos;
}

int dev_vprintk_emit(int level, const device *dev, const char *fmt, va_list args)
{
	char hdr[DICT_LEN];
	size_t hdrlen = dev ? create_syslog_header(dev, hdr, sizeof(hdr)) : 0;
	return vprintk_emit(0, level, hdrlen ? hdr : nullptr, hdrlen, fmt, args);
}

int dev_printk_emit(int level, const device *dev, const char *fmt, ...)
{
	va_list args;
	va_start(args, fmt);
	int r = dev_vprintk_emit(level, dev, fmt, args);
	va_end(args);
	return r;
}

int dev_printk(const char *level, const device *dev, const char *fmt, ...)
{
	va_list args;
	va_start(args, fmt);
	nested_format vaf = { fmt, &args };
	int r = __dev_printk(level, dev, &vaf);
	va_end(args);
	return r;
}

#define DEFINE_DEV_PRINTK(func, kern_level)                       \
	int func(const device *dev, const char *fmt, ...)         \
	{                                                         \
		va_list args;                                     \
		va_start(args, fmt);                              \
		nested_format vaf = { fmt, &args };               \
		int r = __dev_printk(kern_level, dev, &vaf);      \
		va_end(args);                                     \
		return r;                                         \
	}

DEFINE_DEV_PRINTK(dev_emerg, KERN_EMERG)
DEFINE_DEV_PRINTK(dev_alert, KERN_ALERT)
DEFINE_DEV_PRINTK(dev_crit, KERN_CRIT)
DEFINE_DEV_PRINTK(dev_err, KERN_ERR)
DEFINE_DEV_PRINTK(dev_warn, KERN_WARNING)
DEFINE_DEV_PRINTK(dev_notice, KERN_NOTICE)
DEFINE_DEV_PRINTK(_dev_info, KERN_INFO)

ssize_t device_show_ulong(device *, device_attribute *attr, char *buf)
{
	return snprintf(buf, 4096, "%lx\n", *static_cast<unsigned long *>(container_of(attr, dev_ext_attribute, attr)->var));
}

ssize_t device_store_ulong(device *, device_attribute *attr, const char *buf, size_t size)
{
	char *end;
	unsigned long new_val = simple_strtoul(buf, &end, 0);
	if (end == buf)
		return -EINVAL;
	*static_cast<unsigned long *>(container_of(attr, dev_ext_attribute, attr)->var) = new_val;
	return size;
}

ssize_t device_show_int(device *, device_attribute *attr, char *buf)
{
	return snprintf(buf, 4096, "%d\n", *static_cast<int *>(container_of(attr, dev_ext_attribute, attr)->var));
}

ssize_t device_store_int(device *, device_attribute *attr, const char *buf, size_t size)
{
	char *end;
	long new_val = simple_strtol(buf, &end, 0);
	/* a lone sign is no number: the parser steps over it even without digits */
	if (end == buf + (buf[0] == '-'))
		return -EINVAL;
	*static_cast<int *>(container_of(attr, dev_ext_attribute, attr)->var) = static_cast<int>(new_val);
	return size;
}

ssize_t device_show_bool(device *, device_attribute *attr, char *buf)
{
	return snprintf(buf, 4096, "%d\n", *static_cast<bool *>(container_of(attr, dev_ext_attribute, attr)->var));
}

ssize_t device_store_bool(device *, device_attribute *attr, const char *buf, size_t size)
{
	if (strtobool(buf, static_cast<bool *>(container_of(attr, dev_ext_attribute, attr)->var)) < 0)
		return -EINVAL;
	return size;
}
