/*
 * Mappings and GPIO requests tied to a device: what each gives back, what
 * it leaves on the device, the warnings of misuse, and the release.
 */
#include <qarno/device.h>
#include <qarno/errno.h>
#include <qarno/gpio.h>
#include <qarno/io.h>
#include <qarno/ioport.h>
#include <qarno/ktest.h>
#include <asm/board.h>
#include <asm/io.h>
#include "tests/drivers/base/fixture.h"
#include "tests/ktest/console_text.h"

namespace {

/* Above RAM on both boards, below 512 MB, claimed by nothing else. */
constexpr unsigned long PHYS = 0x1e000000;

// A device for one test. The destructor releases the managed records before dropping the device
// reference, because the records hang on the device; this also frees PHYS for the next test that
// claims it.
struct dev_up {
	qdev q;
	dev_up() { qdev_init(&q, nullptr, 0, 0, "qiomap"); }
	~dev_up()
	{
		devres_release_all(&q.dev);
		put_device(&q.dev);
	}
};

} // namespace

KTEST(lib_devres, ioremap_resource_claims_maps_and_releases)
{
	dev_up d;
	device *dev = &d.q.dev;
	// The end is inclusive, so this is 0x100 bytes, the size requested again below.
	resource mem = { .start = PHYS, .end = PHYS + 0xff, .name = nullptr, .flags = IORESOURCE_MEM };
	void *cookie = devm_ioremap_resource(dev, &mem);
	KT_ASSERT_FALSE(IS_ERR(cookie));
	// The cookie is simply the address in KSEG1, the uncached direct window, which reaches only
	// the low 512 MB of physical memory.
	KT_EXPECT_EQ((unsigned long)cookie, KSEG1ADDR(PHYS));

	size_t mark = log_mark();
	// The range is busy even for the device that already holds it. The older call below reports
	// the same refusal as null instead of an error pointer.
	KT_EXPECT_EQ(PTR_ERR(devm_ioremap_resource(dev, &mem)), -EBUSY);
	KT_EXPECT_TRUE(logged_since(mark, "qiomap: can't request region for resource [mem 0x1e000000-0x1e0000ff]\n"));
	KT_EXPECT_NULL(devm_request_and_ioremap(dev, &mem));

	/* The region record and the mapping record; releasing them frees the region. */
	KT_EXPECT_EQ(devres_release_all(dev), 2);
	// Succeeds only if the release really gave the region back. This claim is not tied to the
	// device, so it must be released by hand.
	resource *r = request_mem_region(PHYS, 0x100, "again");
	KT_ASSERT_NOT_NULL(r);
	release_mem_region(PHYS, 0x100);
}

KTEST(lib_devres, ioremap_resource_refuses_what_is_not_memory)
{
	dev_up d;
	resource io = { .start = 0x3f8, .end = 0x3ff, .name = "ports", .flags = IORESOURCE_IO };
	size_t mark = log_mark();
	KT_EXPECT_EQ(PTR_ERR(devm_ioremap_resource(&d.q.dev, &io)), -EINVAL);
	KT_EXPECT_TRUE(logged_since(mark, "qiomap: invalid resource\n"));
	KT_EXPECT_EQ(PTR_ERR(devm_ioremap_resource(&d.q.dev, nullptr)), -EINVAL);
	KT_EXPECT_NULL(devm_request_and_ioremap(&d.q.dev, &io));
	// The refusals come before anything is recorded, so there is nothing to release.
	KT_EXPECT_EQ(devres_release_all(&d.q.dev), 0);
}

KTEST(lib_devres, early_unmaps_drop_the_record_and_a_stranger_warns)
{
	kt_expect_warning("devm_iounmap");
	dev_up d;
	device *dev = &d.q.dev;
	void *a = devm_ioremap(dev, PHYS, 0x10);
	KT_EXPECT_EQ((unsigned long)a, KSEG1ADDR(PHYS));
	KT_EXPECT_EQ(devm_ioremap_nocache(dev, PHYS + 0x10, 0x10), (void *)KSEG1ADDR(PHYS + 0x10));
	size_t mark = log_mark();
	devm_iounmap(dev, a);
	KT_EXPECT_FALSE(logged_since(mark, "WARNING"));
	// The first unmap removed the record for this address, so the second finds none and warns. The
	// other mapping is untouched and accounts for the single record released at the end.
	devm_iounmap(dev, a);
	KT_EXPECT_TRUE(logged_since(mark, "WARNING: at /usr/src/kernel/lib/devres:83 "));
	KT_EXPECT_EQ(devres_release_all(dev), 1);
}

KTEST(lib_devres, port_maps_record_only_what_they_map)
{
	kt_expect_warning("lib/devres");
	dev_up d;
	device *dev = &d.q.dev;
	void *p = devm_ioport_map(dev, 0x3f8, 8);
	KT_EXPECT_EQ((unsigned long)p, mips_io_port_base + 0x3f8);
	// Port 0x10000 is one past the 16-bit port range. The failed map must leave no record, which
	// the final count of 0 confirms.
	KT_EXPECT_NULL(devm_ioport_map(dev, 0x10000, 1));
	size_t mark = log_mark();
	// The log mark is taken just before, so the absence of a warning is judged on this call alone;
	// the repeated unmap then has to add one.
	devm_ioport_unmap(dev, p);
	KT_EXPECT_FALSE(logged_since(mark, "WARNING"));
	devm_ioport_unmap(dev, p);
	KT_EXPECT_TRUE(logged_since(mark, "WARNING: at /usr/src/kernel/lib/devres:226 "));
	KT_EXPECT_EQ(devres_release_all(dev), 0);
}

KTEST(lib_devres, gpio_requests_fail_and_freeing_warns)
{
	kt_expect_warning("devm_gpio_free");
	dev_up d;
	device *dev = &d.q.dev;
	KT_EXPECT_EQ(devm_gpio_request(dev, 3, "led"), -ENOSYS);
	KT_EXPECT_EQ(devm_gpio_request_one(dev, 3, 0, "led"), -ENOSYS);
	size_t mark = log_mark();
	// Both requests failed with -ENOSYS and recorded nothing, so freeing the line finds no record
	// and warns.
	devm_gpio_free(dev, 3);
	KT_EXPECT_TRUE(logged_since(mark, "WARNING: at /usr/src/kernel/drivers/gpio/devres:116 "));
	KT_EXPECT_EQ(devres_release_all(dev), 0);
}
