#include <qarno/ktest.h>
#include <qarno/kobject.h>
#include <qarno/slab.h>
#include <qarno/pci.h>
#include "sim/pci.h"
#include "tests/fs/sysfs/sysfs_fixture.h"
#include "tests/ktest/console_text.h"
#include <asm/board.h>
#include <qarno/errno.h>

/* The product board's cards (sim/pci.h): 1234:5678 in slot 4 (class 0x020000), 1234:5679 in slot 13 (0x030000). */

namespace {

struct probe_log {
	int probes, removes;
	pci_dev *dev;
	const pci_device_id *id;
} seen;

int record_probe(pci_dev *dev, const pci_device_id *id)
{
	seen.probes++;
	seen.dev = dev;
	seen.id = id;
	return 0;
}

void record_remove(pci_dev *) { seen.removes++; }

pci_dev *board_fn(unsigned slot) { return pci_get_domain_bus_and_slot(0, 0, PCI_DEVFN(slot, 0)); }

/* A driver of ids that records its probes and removals, the record emptied. */
void recording_driver(pci_driver &drv, const char *name, const pci_device_id *ids)
{
	drv = {};
	drv.name = name;
	drv.id_table = ids;
	drv.probe = record_probe;
	drv.remove = record_remove;
	seen = {};
}

} // namespace

KTEST(pci_drivers, a_table_binds_by_ids_or_class_and_unbinds)
{
	const pci_device_id by_id[] = { { 0x1234, 0x5679, 0x1234, PCI_ANY_ID, 0, 0, 1 },
					{ PCI_DEVICE(0x1234, 0x5678), 0, 0, 2 }, {} };
	pci_driver drv;
	recording_driver(drv, "test-by-id", by_id);
	pci_dev *dev = board_fn(4);
	KT_ASSERT_NOT_NULL(dev);
	KT_EXPECT_EQ(pci_register_driver(&drv), 0);
	/* The first entry asks for a subsystem vendor the card does not have. */
	KT_EXPECT_EQ(seen.probes, 1);
	KT_EXPECT_EQ(seen.dev, dev);
	KT_EXPECT_EQ(seen.id, &by_id[1]);
	KT_EXPECT_EQ(dev->driver, &drv);
	pci_unregister_driver(&drv);
	KT_EXPECT_EQ(seen.removes, 1);
	KT_EXPECT_NULL(dev->driver);

	const pci_device_id by_class[] = { { PCI_ANY_ID, PCI_ANY_ID, PCI_ANY_ID, PCI_ANY_ID, 0x030000, 0xffff00, 0 },
					   {} };
	drv.name = "test-by-class";
	drv.id_table = by_class;
	seen = {};
	KT_EXPECT_EQ(pci_register_driver(&drv), 0);
	KT_EXPECT_EQ(seen.probes, 1);
	pci_dev *display = board_fn(13);
	KT_EXPECT_EQ(seen.dev, display);
	pci_unregister_driver(&drv);
	pci_dev_put(dev);
	pci_dev_put(display);
}

KTEST(pci_drivers, a_dynamic_id_binds_a_driver_without_a_table)
{
	pci_driver drv = {};
	drv.name = "test-dynid";
	drv.probe = record_probe;
	seen = {};
	KT_EXPECT_EQ(pci_register_driver(&drv), 0);
	KT_EXPECT_EQ(seen.probes, 0);
	KT_EXPECT_EQ(pci_add_dynid(&drv, 0x1234, 0x5679, PCI_ANY_ID, PCI_ANY_ID, 0, 0, 7), 0);
	KT_EXPECT_EQ(seen.probes, 1);
	KT_ASSERT_NOT_NULL(seen.id);
	KT_EXPECT_EQ(seen.id->driver_data, 7ul);
	pci_unregister_driver(&drv);
}

/* A positive probe result binds for the driver model, but the function keeps no PCI driver. */
KTEST(pci_drivers, a_positive_probe_binds_without_a_pci_driver)
{
	const pci_device_id ids[] = { { PCI_DEVICE(0x1234, 0x5678), 0, 0, 0 }, {} };
	pci_driver drv;
	recording_driver(drv, "test-positive", ids);
	drv.probe = [](pci_dev *dev, const pci_device_id *id) {
		record_probe(dev, id);
		return 1;
	};
	pci_dev *dev = board_fn(4);
	KT_ASSERT_NOT_NULL(dev);
	KT_ASSERT_EQ(pci_register_driver(&drv), 0);
	KT_EXPECT_EQ(seen.probes, 1);
	KT_EXPECT_EQ(dev->dev.driver, &drv.driver);
	KT_EXPECT_NULL(dev->driver);
	KT_EXPECT_NULL(pci_dev_driver(dev));
	/* Claimed without a PCI driver: a busy BAR or ROM answers "compat". */
	unsigned long flags = dev->res[PCI_ROM_RESOURCE].flags;
	dev->res[PCI_ROM_RESOURCE].flags |= IORESOURCE_BUSY;
	KT_ASSERT_NOT_NULL(pci_dev_driver(dev));
	KT_EXPECT_STREQ(pci_dev_driver(dev)->name, "compat");
	dev->res[PCI_ROM_RESOURCE].flags = flags;
	int refs = dev->dev.kobj.kref;
	pci_unregister_driver(&drv);
	KT_EXPECT_EQ(seen.removes, 0);
	KT_EXPECT_NULL(dev->dev.driver);
	KT_EXPECT_EQ(dev->dev.kobj.kref, refs - 1);

	/* A refusal leaves the function unbound and takes no reference. */
	recording_driver(drv, "test-refused", ids);
	drv.probe = [](pci_dev *dev, const pci_device_id *id) {
		record_probe(dev, id);
		return -EIO;
	};
	refs = dev->dev.kobj.kref;
	KT_ASSERT_EQ(pci_register_driver(&drv), 0);
	KT_EXPECT_EQ(seen.probes, 1);
	KT_EXPECT_NULL(dev->dev.driver);
	KT_EXPECT_NULL(dev->driver);
	KT_EXPECT_EQ(dev->dev.kobj.kref, refs);
	pci_unregister_driver(&drv);
	pci_dev_put(dev);
}

/* The driver files: ids added bind at once; removing one leaves what it bound. */
KTEST(pci_drivers, new_id_and_remove_id_files)
{
	sysfst::mounted m;
	KT_ASSERT_EQ(m.err, 0);
	pci_driver drv = {};
	drv.name = "test-files";
	drv.probe = record_probe;
	seen = {};
	KT_ASSERT_EQ(pci_register_driver(&drv), 0);
	const char *new_id = "/sys/bus/pci/drivers/test-files/new_id";
	const char *remove_id = "/sys/bus/pci/drivers/test-files/remove_id";
	KT_EXPECT_EQ(sysfst::mode_of(new_id), 0200);
	KT_EXPECT_EQ(sysfst::mode_of(remove_id), 0200);
	KT_EXPECT_EQ(sysfst::write_file(new_id, "1234"), -EINVAL);
	KT_EXPECT_EQ(seen.probes, 0);
	/* Vendor and device alone: any subsystem, any class; without a table any driver data. */
	KT_EXPECT_EQ(sysfst::write_file(new_id, "1234 5679 ffffffff ffffffff 0 0 9\n"), 34);
	KT_EXPECT_EQ(seen.probes, 1);
	pci_dev *display = board_fn(13);
	KT_ASSERT_NOT_NULL(display);
	KT_EXPECT_EQ(display->driver, &drv);
	KT_ASSERT_NOT_NULL(seen.id);
	KT_EXPECT_EQ(seen.id->driver_data, 9ul);
	KT_EXPECT_EQ(seen.id->subvendor, PCI_ANY_ID);

	KT_EXPECT_EQ(sysfst::write_file(remove_id, "1234"), -EINVAL);
	KT_EXPECT_EQ(sysfst::write_file(remove_id, "1234 5678"), -ENODEV);
	KT_EXPECT_EQ(sysfst::write_file(remove_id, "1234 5679 1 0"), -ENODEV); /* another subsystem vendor */
	KT_EXPECT_EQ(sysfst::write_file(remove_id, "1234 5679"), 9);
	KT_EXPECT_EQ(sysfst::write_file(remove_id, "1234 5679"), -ENODEV);
	KT_EXPECT_EQ(display->driver, &drv);
	pci_unregister_driver(&drv);
	KT_EXPECT_NULL(display->driver);

	/* With a table, only driver data one of its entries carries. */
	const pci_device_id ids[] = { { PCI_DEVICE(0x1234, 0x9999), 0, 0, 2 }, {} };
	recording_driver(drv, "test-files", ids);
	KT_ASSERT_EQ(pci_register_driver(&drv), 0);
	KT_EXPECT_EQ(sysfst::write_file(new_id, "1234 5678 ffffffff ffffffff 0 0 3"), -EINVAL);
	KT_EXPECT_EQ(seen.probes, 0);
	KT_EXPECT_EQ(sysfst::write_file(new_id, "1234 5678 ffffffff ffffffff 0 0 2"), 33);
	KT_EXPECT_EQ(seen.probes, 1);
	KT_ASSERT_NOT_NULL(seen.id);
	KT_EXPECT_EQ(seen.id->driver_data, 2ul);
	pci_unregister_driver(&drv);
	pci_dev_put(display);
}

KTEST(pci_drivers, searches_walk_the_functions_and_hold_references)
{
	pci_dev *first = pci_get_device(0x1234, PCI_ANY_ID, nullptr);
	KT_ASSERT_NOT_NULL(first);
	KT_EXPECT_EQ(first->device, 0x5678);
	int refs = first->dev.kobj.kref;
	pci_dev *second = pci_get_device(0x1234, PCI_ANY_ID, pci_dev_get(first));
	KT_ASSERT_NOT_NULL(second);
	KT_EXPECT_EQ(second->device, 0x5679);
	KT_EXPECT_EQ(first->dev.kobj.kref, refs);
	KT_EXPECT_NULL(pci_get_device(0x1234, PCI_ANY_ID, second));
	pci_dev_put(first);
	pci_dev *display = pci_get_class(0x030000, nullptr);
	KT_EXPECT_EQ(display, second);
	pci_dev_put(display);
	const pci_device_id present[] = { { PCI_DEVICE(0x1234, 0x9999), 0, 0, 0 }, { PCI_DEVICE(0x1234, 0x5679), 0, 0, 0 },
					  {} };
	const pci_device_id absent[] = { { PCI_DEVICE(0x1234, 0x9999), 0, 0, 0 }, {} };
	KT_EXPECT_EQ(pci_dev_present(present), 1);
	KT_EXPECT_EQ(pci_dev_present(absent), 0);
	KT_EXPECT_NOT_NULL(pci_find_bus(0, 0));
	KT_EXPECT_NULL(pci_find_bus(0, 1));
	KT_EXPECT_NULL(pci_find_bus(1, 0));
}

KTEST(pci_drivers, uevent_names_the_function)
{
	pci_dev *dev = board_fn(4);
	KT_ASSERT_NOT_NULL(dev);
	auto *env = static_cast<kobj_uevent_env *>(kmalloc(sizeof(kobj_uevent_env), GFP_KERNEL | __GFP_ZERO));
	KT_ASSERT_NOT_NULL(env);
	/* The interface byte in lower case, as the "modalias" file has it; the class in upper case. */
	u32 class_code = dev->class_code;
	dev->class_code = 0x0c03fe;
	KT_EXPECT_EQ(pci_bus_type.uevent(&dev->dev, env), 0);
	dev->class_code = class_code;
	const char *want[] = { "PCI_CLASS=C03FE", "PCI_ID=1234:5678", "PCI_SUBSYS_ID=0000:0000",
			       "PCI_SLOT_NAME=0000:00:04.0",
			       "MODALIAS=pci:v00001234d00005678sv00000000sd00000000bc0Csc03ife" };
	KT_ASSERT_EQ(env->envp_idx, 5);
	for (int i = 0; i < 5; i++)
		KT_EXPECT_STREQ(env->envp[i], want[i]);
	/* No device: nothing to name. */
	KT_EXPECT_EQ(pci_bus_type.uevent(nullptr, env), -ENODEV);
	KT_EXPECT_EQ(env->envp_idx, 5);
	kfree(env);
	pci_dev_put(dev);
}

KTEST(pci_drivers, bars_map_once_and_managed_mappings_go_with_the_driver)
{
	kt_expect_warning("lib/devres");
	pci_dev *dev = board_fn(4);
	KT_ASSERT_NOT_NULL(dev);
	/* The I/O BAR at port 0x400: the first byte of the bridge's mapped window. */
	void *ports = pci_iomap(dev, 1, 0);
	KT_EXPECT_EQ((unsigned long)ports, mips_io_port_base + 0x400);
	KT_EXPECT_NULL(pci_iomap(dev, 2, 0));
	void *regs = pci_iomap(dev, 0, 0x10);
	KT_ASSERT_NOT_NULL(regs);
	pci_iounmap(dev, regs);
	pci_iounmap(dev, ports);

	KT_EXPECT_EQ(pcim_iomap_regions(dev, 3, "test"), 0);
	void **table = pcim_iomap_table(dev);
	KT_ASSERT_NOT_NULL(table);
	KT_EXPECT_NOT_NULL(table[0]);
	KT_EXPECT_EQ((unsigned long)table[1], mips_io_port_base + 0x400);
	KT_EXPECT_NULL(pcim_iomap(dev, 0, 0));
	/* The regions are held: a second claim is refused. */
	KT_EXPECT_EQ(pci_request_region(dev, 0, "again"), -EBUSY);
	pcim_iounmap_regions(dev, 3);
	KT_EXPECT_NULL(table[0]);
	/* A cookie the table does not hold is reported. */
	size_t mark = log_mark();
	pcim_iounmap(dev, (void *)(mips_io_port_base + 0x400));
	KT_EXPECT_TRUE(logged_since(mark, "WARNING: at /usr/src/kernel/lib/devres:328 "));
	KT_EXPECT_EQ(pci_request_region(dev, 0, "again"), 0);
	pci_release_region(dev, 0);
	/* A BAR without length is refused with every earlier one undone. */
	KT_EXPECT_EQ(pcim_iomap_regions(dev, 1 | 4, "test"), -EINVAL);
	KT_EXPECT_NULL(table[0]);
	KT_EXPECT_EQ(pci_request_region(dev, 0, "again"), 0);
	pci_release_region(dev, 0);

	/* Mapping some BARs and holding the others: all are held, only the named ones mapped. */
	KT_EXPECT_EQ(pcim_iomap_regions_request_all(dev, 2, "test"), 0);
	KT_EXPECT_NULL(table[0]);
	KT_EXPECT_EQ((unsigned long)table[1], mips_io_port_base + 0x400);
	KT_EXPECT_EQ(pci_request_region(dev, 0, "again"), -EBUSY);
	pcim_iounmap_regions(dev, 2);
	pci_release_selected_regions(dev, 1);
	KT_EXPECT_EQ(pci_request_selected_regions(dev, 3, "again"), 0);
	/* A busy BAR fails the whole request-all, the other BARs let go again. */
	KT_EXPECT_EQ(pcim_iomap_regions_request_all(dev, 2, "test"), -EBUSY);
	KT_EXPECT_NULL(table[1]);
	pci_release_selected_regions(dev, 3);
	KT_EXPECT_EQ(pci_request_regions_exclusive(dev, "again"), 0);
	KT_EXPECT_EQ(pci_request_region(dev, 1, "other"), -EBUSY);
	pci_release_regions(dev);
	KT_EXPECT_EQ(pci_request_selected_regions_exclusive(dev, 1, "again"), 0);
	KT_EXPECT_EQ(pci_request_region_exclusive(dev, 1, "again"), 0);
	pci_release_selected_regions(dev, 3);
	KT_EXPECT_EQ(pci_request_regions(dev, "again"), 0);
	pci_release_regions(dev);
	pci_dev_put(dev);
}

KTEST(pci_drivers, removal_leaves_the_state_undetermined_and_shutdown_stops_dma)
{
	kt_expect_warning("drivers/base/dd.cpp");
	const pci_device_id ids[] = { { PCI_DEVICE(0x1234, 0x5678), 0, 0, 0 }, {} };
	pci_driver drv;
	recording_driver(drv, "test-states", ids);
	pci_dev *dev = board_fn(4);
	KT_ASSERT_NOT_NULL(dev);
	KT_ASSERT_EQ(pci_register_driver(&drv), 0);
	KT_ASSERT_EQ(dev->driver, &drv);
	/* Shut down with bus mastering on: mastering off, whatever the driver did. */
	pci_set_master(dev);
	dev->current_state = PCI_D0;
	pci_bus_type.shutdown(&dev->dev);
	u16 cmd;
	pci_read_config_word(dev, PCI_COMMAND, &cmd);
	KT_EXPECT_EQ(cmd & PCI_COMMAND_MASTER, 0);
	/* Left in D0 by its driver: the next one finds it undetermined. */
	pci_unregister_driver(&drv);
	KT_EXPECT_EQ(dev->current_state, PCI_UNKNOWN);
	pci_dev_put(dev);
}
