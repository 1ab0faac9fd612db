/* A registered receiver with a keymap of the test's choice, and its class files. */
#pragma once

#include <qarno/kernel.h>
#include <qarno/ktest.h>
#include <qarno/rc-core.h>
#include "tests/drivers/input_recorder.h"
#include "tests/fs/sysfs/sysfs_fixture.h"

namespace rct {

// A constructor cannot return a result, so err holds it: a test checks that err is 0 before it
// uses dev, which is null after a failure.
struct receiver {
	rc_dev *dev = nullptr;
	int err = -ENOMEM;

	explicit receiver(const char *map_name, rc_driver_type type = RC_DRIVER_SCANCODE, u64 allowed = 0)
	{
		dev = rc_allocate_device();
		if (!dev)
			return;
		dev->map_name = map_name;
		dev->driver_type = type;
		dev->allowed_protos = allowed;
		dev->input_name = "test receiver";
		dev->driver_name = "rc-test";
		inrec::rec.target = dev->input_dev;
		err = rc_register_device(dev);
		// A receiver that was never registered is freed, not unregistered, and the null keeps the
		// destructor from touching it again.
		if (err) {
			rc_free_device(dev);
			dev = nullptr;
		}
	}
	~receiver() { rc_unregister_device(dev); }

	const char *path(const char *file)
	{
		static char buf[64];
		snprintf(buf, sizeof(buf), "/sys/class/rc/%s/%s", dev_name(&dev->dev), file);
		return buf;
	}

	const char *protocols()
	{
		// Each call overwrites the text that the previous one returned.
		static char buf[256];
		long n = sysfst::read_file(path("protocols"), buf, sizeof(buf));
		// A failed read comes back as text, so the failing comparison shows the error.
		if (n < 0)
			snprintf(buf, sizeof(buf), "error %ld", n);
		return buf;
	}

	long set_protocols(const char *text) { return sysfst::write_file(path("protocols"), text); }
};

} // namespace rct
