/* Messages about a network device: its name, and through its parent's printer when it has one. */
#include <qarno/device.h>
#include <qarno/kernel.h>
#include <qarno/netdevice.h>
#include <qarno/printk.h>

namespace {

// Turns a prefix such as KERN_ERR, the start byte followed by '3', into the number 3; anything
// else gives -1. The second character is read only when the first one matched.
int level_of(const char *level) { return level[0] == KERN_SOH[0] && level[1] >= '0' && level[1] <= '7' ? level[1] - '0' : -1; }

// The caller's format and arguments travel as one %pV argument, so prefix and message go out in a
// single call. The device printer takes the level as a number, while plain printk takes it as text
// in front of the message.
int __netdev_printk(const char *level, const net_device *dev, nested_format *vaf)
{
	if (dev && dev->dev.parent)
		return dev_printk_emit(level_of(level), dev->dev.parent, "%s %s %s: %pV",
				       dev_driver_string(dev->dev.parent), dev_name(dev->dev.parent), netdev_name(dev),
				       vaf);
	if (dev)
		return printk("%s%s: %pV", level, netdev_name(dev), vaf);
	return printk("%s(NULL net_device): %pV", level, vaf);
}

} // namespace

int netdev_printk(const char *level, const net_device *dev, const char *format, ...)
{
	// The nested format only points at args, so va_end has to wait until the message is printed.
	va_list args;
	va_start(args, format);
	nested_format vaf = {format, &args};
	int r = __netdev_printk(level, dev, &vaf);
	va_end(args);
	return r;
}

#define DEFINE_NETDEV_PRINTK(func, kern_level)                        \
	int func(const net_device *dev, const char *format, ...)      \
	{                                                             \
		va_list args;                                         \
		va_start(args, format);                               \
		nested_format vaf = {format, &args};                  \
		int r = __netdev_printk(kern_level, dev, &vaf);       \
		va_end(args);                                         \
		return r;                                             \
	}

DEFINE_NETDEV_PRINTK(netdev_emerg, KERN_EMERG)
DEFINE_NETDEV_PRINTK(netdev_alert, KERN_ALERT)
DEFINE_NETDEV_PRINTK(netdev_crit, KERN_CRIT)
DEFINE_NETDEV_PRINTK(netdev_err, KERN_ERR)
DEFINE_NETDEV_PRINTK(netdev_warn, KERN_WARNING)
DEFINE_NETDEV_PRINTK(netdev_notice, KERN_NOTICE)
DEFINE_NETDEV_PRINTK(netdev_info, KERN_INFO)

const char *netdev_drivername(const net_device *dev)
{
	// Unlike in the printers above, dev must not be null here. The result is the driver's own
	// string or an empty one, never null, and is not to be freed.
	const device *parent = dev->dev.parent;
	if (!parent)
		return "";
	const device_driver *driver = parent->driver;
	if (driver && driver->name)
		return driver->name;
	return "";
}
