/*
 * A raw receiver with no hardware behind it: the pulse and space
 * durations written to the "timings" file of the platform device
 * "rc-loopback" are received as if measured, then end with a silence
 * past the receiver's timeout. Made only once rc_loopback.enable is set
 * (on the command line, or later in /sys/module), to exercise the
 * decoders and the receiver's files from user space.
 */
#include <qarno/device.h>
#include <qarno/errno.h>
#include <qarno/init.h>
#include <qarno/kernel.h>
#include <qarno/moduleparam.h>
#include <qarno/platform_device.h>
#include <qarno/printk.h>
#include <qarno/rc-core.h>
#include <qarno/string.h>

namespace {

bool enable;
bool started; /* the device level ran: setting enable makes the receiver at once */
rc_dev *loopback;

/* "+9000 -4500 ...": microseconds, + a pulse, - a space; the count taken, or -EINVAL. */
ssize_t timings_store(device *, device_attribute *, const char *buf, size_t count)
{
	const char *p = buf, *end = buf + count;
	while (p < end) {
		while (p < end && (*p == ' ' || *p == '\n' || *p == '\t'))
			p++;
		if (p == end)
			break;
		bool pulse = *p == '+';
		if (*p != '+' && *p != '-')
			return -EINVAL;
		char *after;
		unsigned long us = simple_strtoul(p + 1, &after, 10);
		if (after == p + 1 || !us || us > 500000)
			return -EINVAL;
		p = after;
		ir_raw_event ev = pulse ? ir_pulse(us * 1000) : ir_space(us * 1000);
		ir_raw_event_store_with_filter(loopback, &ev);
	}
	/* The silence after the burst: reaching the timeout, it puts the receiver to idle. */
	ir_raw_event silence = ir_space(loopback->timeout);
	ir_raw_event_store_with_filter(loopback, &silence);
	ir_raw_event_handle(loopback);
	return count;
}

device_attribute dev_attr_timings = __ATTR(timings, 0200, nullptr, timings_store);

int rc_loopback_create()
{
	if (loopback)
		return 0;
	platform_device *pdev = platform_device_register_simple("rc-loopback", -1, nullptr, 0);
	if (IS_ERR(pdev))
		return PTR_ERR(pdev);
	rc_dev *rc = rc_allocate_device();
	if (!rc)
		return -ENOMEM;
	rc->driver_type = RC_DRIVER_IR_RAW;
	rc->input_name = "RC loopback receiver";
	rc->input_phys = "rc-loopback/input0";
	rc->input_id.bustype = BUS_VIRTUAL;
	rc->driver_name = "rc-loopback";
	rc->map_name = "rc-empty";
	rc->timeout = 100000000; /* 100 ms */
	rc->dev.parent = &pdev->dev;
	int err = rc_register_device(rc);
	if (err) {
		rc_free_device(rc);
		return err;
	}
	loopback = rc;
	return device_create_file(&pdev->dev, &dev_attr_timings);
}

int set_enable(const char *val, const kernel_param *kp)
{
	int err = param_set_bool(val, kp);
	if (err || !enable || !started)
		return err;
	return rc_loopback_create();
}

const param_ops enable_ops = { set_enable, param_get_bool, nullptr };
kernel_param_named("rc_loopback.enable", enable, enable_ops, 0644);

int __init rc_loopback_init()
{
	started = true;
	return enable ? rc_loopback_create() : 0;
}
/* After the decoders and the class. */
device_initcall(rc_loopback_init, 125);

} // namespace
