/*
 * A test module: a raw receiver with no hardware behind it. The pulse and
 * space durations written to the "timings" file of the platform device
 * "rc-loopback" are received as if measured, then end with a silence past
 * the receiver's timeout. Loading the module makes the receiver, to
 * exercise the decoders and the receiver's files from user space.
 */
#include <qarno/device.h>
#include <qarno/errno.h>
#include <qarno/kernel.h>
#include <qarno/module.h>
#include <qarno/platform_device.h>
#include <qarno/rc-core.h>

namespace {

platform_device *pdev;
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

int rc_loopback_init()
{
	pdev = platform_device_register_simple("rc-loopback", -1, nullptr, 0);
	if (IS_ERR(pdev))
		return PTR_ERR(pdev);
	rc_dev *rc = rc_allocate_device();
	int err = -ENOMEM;
	if (!rc)
		goto out_pdev;
	rc->driver_type = RC_DRIVER_IR_RAW;
	rc->input_name = "RC loopback receiver";
	rc->input_phys = "rc-loopback/input0";
	rc->input_id.bustype = BUS_VIRTUAL;
	rc->driver_name = "rc-loopback";
	rc->map_name = "rc-empty";
	rc->timeout = 100000000; /* 100 ms */
	rc->dev.parent = &pdev->dev;
	err = rc_register_device(rc);
	if (err) {
		rc_free_device(rc);
		goto out_pdev;
	}
	loopback = rc;
	err = device_create_file(&pdev->dev, &dev_attr_timings);
	if (!err)
		return 0;
	rc_unregister_device(rc);
out_pdev:
	platform_device_unregister(pdev);
	return err;
}

void rc_loopback_exit()
{
	device_remove_file(&pdev->dev, &dev_attr_timings);
	rc_unregister_device(loopback);
	platform_device_unregister(pdev);
}

} // namespace

module_init(rc_loopback_init);
module_exit(rc_loopback_exit);
MODULE_INFO(intree, "Y");
