/*
 * Runs the PCI core against two modelled sets of functions and checks registers, counts, return
 * values and log lines. The first is a small tree in domain 1, built and scanned by the first test
 * that calls tree() and then shared, so command bits, enable counts and bindings carry over
 * between tests; a test therefore sets the registers it judges and puts back the globals and flags
 * it changes. The second is cfg_model.h's root bus 0x40, whose functions are made anew where
 * capabilities or read-only bits must be laid out by hand.
 */
#include <qarno/ktest.h>
#include <qarno/errno.h>
#include <qarno/interrupt.h>
#include <qarno/slab.h>
#include "tests/ktest/log_text.h"
#include "sim_tree.h"
#include "cfg_model.h"
#include "drivers/pci/pci.h"
#include "tests/ktest/exported.h"

using namespace pcitree;
using sim::pci_bar_model;

namespace {

constexpr u32 MEM = PCI_BASE_ADDRESS_SPACE_MEMORY;
// A nonzero mark for the PCI-X command word, so that a restored register can be told from a
// cleared one.
constexpr u16 PCIX_CMD_SAVED = 0x0023;

/*
 * Bus 0: slot 1 a device with a 4 KB BAR and a PCI-X capability at 0x40;
 * slot 2 a device whose interrupt is pending (status bit 3); slot 3 a
 * bridge with a device behind it (bus 1, slot 0).
 */
void build_tree()
{
	clear();
	const pci_bar_model mem4k[6] = { { 0x1000, MEM, false } };
	header x(0x1b36, 0x0010, 0x020000, 0, 1);
	x.bytes[PCI_STATUS] = PCI_STATUS_CAP_LIST;
	x.bytes[PCI_CAPABILITY_LIST] = 0x40;
	// add() returns a handle: here it gives access to the configuration bytes, and for the bridge
	// below it serves as the parent of the function behind. A parent of -1 means the root bus.
	int hx = add(-1, 1, 0, x, mem4k);
	u8 *cfg = sim::pci_function_config(hx);
	cfg[0x40] = PCI_CAP_ID_PCIX;
	// A next pointer of 0 ends the capability list.
	cfg[0x41] = 0;
	cfg[0x42] = PCIX_CMD_SAVED;
	header pending(0x1b36, 0x0011, 0x020000, 0, 1);
	pending.bytes[PCI_STATUS] = PCI_STATUS_INTERRUPT;
	add(-1, 2, 0, pending, mem4k);
	int b = add(-1, 3, 0, header(0x1b36, 0x0001, 0x060400, PCI_HEADER_TYPE_BRIDGE));
	add(b, 0, 0, header(0x1b36, 0x0012, 0x030000, 0, 1), mem4k);
}

/* The suite's one scan of the tree (a root bus is scanned once). */
pci_bus *tree_root;
// Null when the scan fails, which is why callers assert the result before they look up functions.
pci_bus *tree()
{
	if (!tree_root) {
		build_tree();
		tree_root = scan();
	}
	return tree_root;
}

// Reads the register itself, so the tests see what reached the function and not what the core
// remembers.
u16 command(pci_dev *dev)
{
	u16 cmd;
	pci_read_config_word(dev, PCI_COMMAND, &cmd);
	return cmd;
}

} // namespace

// One saved state is followed through its whole life: saved, restored, packed into a block, loaded
// back, then refused where the block does not fit. state_saved is the hinge: saving or loading
// sets it, restoring or a failed load clears it.
KTEST(pci_core, state_is_saved_restored_stored_and_loaded)
{
	KT_ASSERT_NOT_NULL(tree());
	pci_dev *dev = fn(0, 1, 0);
	KT_ASSERT_NOT_NULL(dev);
	pci_write_config_word(dev, PCI_COMMAND, PCI_COMMAND_MEMORY | PCI_COMMAND_MASTER);
	pci_write_config_byte(dev, PCI_INTERRUPT_LINE, 0x23);
	// Must not be zero, or the restore after the clearing below would prove nothing.
	u32 bar = cfg(0, 1, 0, PCI_BASE_ADDRESS_0);
	KT_EXPECT_NE(bar, 0u);

	KT_EXPECT_EQ(pci_save_state(dev), 0);
	KT_EXPECT_EQ(dev->state_saved, 1u);
	/* A reset: header and PCI-X command cleared. */
	pci_write_config_dword(dev, PCI_BASE_ADDRESS_0, 0);
	pci_write_config_word(dev, PCI_COMMAND, 0);
	pci_write_config_byte(dev, PCI_INTERRUPT_LINE, 0);
	pci_write_config_word(dev, 0x42, 0);
	pci_restore_state(dev);
	KT_EXPECT_EQ(dev->state_saved, 0u);
	KT_EXPECT_EQ(cfg(0, 1, 0, PCI_BASE_ADDRESS_0), bar);
	KT_EXPECT_EQ(command(dev), PCI_COMMAND_MEMORY | PCI_COMMAND_MASTER);
	KT_EXPECT_EQ(cfg(0, 1, 0, PCI_INTERRUPT_LINE) & 0xff, 0x23u);
	// The dword at 0x40 holds the capability's ID and next pointer in its low half and the command
	// word in its high half.
	KT_EXPECT_EQ(cfg(0, 1, 0, 0x40) >> 16, (u32)PCIX_CMD_SAVED);

	/* Without a saved state there is nothing to restore or store. */
	pci_write_config_word(dev, PCI_COMMAND, 0);
	// The restore above used up the saved state, so this one must leave the command at 0.
	pci_restore_state(dev);
	KT_EXPECT_EQ(command(dev), 0);
	KT_EXPECT_NULL(pci_store_saved_state(dev));

	/* A stored block: 64 bytes, the PCI-X entry (8 + 2), the ending entry (8). */
	pci_write_config_word(dev, PCI_COMMAND, PCI_COMMAND_MEMORY);
	KT_EXPECT_EQ(pci_save_state(dev), 0);
	pci_saved_state *st = pci_store_saved_state(dev);
	KT_ASSERT_NOT_NULL(st);
	// At least 82 bytes, not exactly: ksize gives the size of the allocation, which may be rounded
	// up.
	KT_EXPECT_GE(ksize(st), (size_t)(64 + 8 + 2 + 8));
	const u8 *b = reinterpret_cast<const u8 *>(st);
	// An entry is its ID, a 32-bit data size at +4 and the data at +8. This one starts at 64 with
	// 2 bytes of data, so the ending entry covers bytes 74 to 81, and the aligned word at 76 lies
	// inside it.
	KT_EXPECT_EQ(b[64], PCI_CAP_ID_PCIX);
	KT_EXPECT_EQ(*reinterpret_cast<const u32 *>(b + 68), 2u);
	KT_EXPECT_EQ(*reinterpret_cast<const u16 *>(b + 72), PCIX_CMD_SAVED);
	KT_EXPECT_EQ(*reinterpret_cast<const u32 *>(b + 76), 0u);
	// The first 64 bytes mirror the configuration header, so the command word is at its usual
	// offset 4.
	KT_EXPECT_EQ(*reinterpret_cast<const u16 *>(b + 4), PCI_COMMAND_MEMORY);

	/* Loaded into the same function after it changed: the block wins. */
	pci_write_config_word(dev, PCI_COMMAND, 0);
	// Saves a command of 0 as the function's own state; reading MEMORY after the restore then
	// shows that the loaded block replaced it.
	KT_EXPECT_EQ(pci_save_state(dev), 0);
	KT_EXPECT_EQ(pci_load_saved_state(dev, st), 0);
	KT_EXPECT_EQ(dev->state_saved, 1u);
	pci_restore_state(dev);
	KT_EXPECT_EQ(command(dev), PCI_COMMAND_MEMORY);

	/* A block whose entry the function has no buffer for; then one of another size. */
	pci_dev *other = fn(0, 2, 0);
	// Slot 2 has no capability list and so no PCI-X buffer. Saving first sets state_saved, so the
	// 0 below shows that the failed load cleared it.
	KT_EXPECT_EQ(pci_save_state(other), 0);
	KT_EXPECT_EQ(pci_load_saved_state(other, st), -EINVAL);
	KT_EXPECT_EQ(other->state_saved, 0u);
	*reinterpret_cast<u32 *>(reinterpret_cast<u8 *>(st) + 68) = 4;
	KT_EXPECT_EQ(pci_load_saved_state(dev, st), -EINVAL);
	KT_EXPECT_EQ(dev->state_saved, 0u);
	// The block is freed and the pointer cleared even though the load fails, so st must not be
	// used after this.
	KT_EXPECT_EQ(pci_load_and_free_saved_state(dev, &st), -EINVAL);
	KT_EXPECT_NULL(st);
	// No block at all is a success, unlike a block that does not fit.
	KT_EXPECT_EQ(pci_load_saved_state(dev, nullptr), 0);

	/* An Express function without its buffer. */
	u64 mark = ring_mark();
	// The function was scanned as a conventional one, so setting the flag by hand gives an Express
	// function that never got a buffer. It is cleared again because the tree is shared.
	other->is_pcie = 1;
	KT_EXPECT_EQ(pci_save_state(other), -ENOMEM);
	other->is_pcie = 0;
	KT_EXPECT_TRUE(ring_logged_since(mark, "buffer not found in pci_save_pcie_state\n"));
}

KTEST(pci_core, intx_is_switched_probed_and_masked_while_pending)
{
	KT_ASSERT_NOT_NULL(tree());
	pci_dev *quiet = fn(0, 1, 0), *pending = fn(0, 2, 0);
	// Starts from memory decoding alone, so that a change of the interrupt-disable bit is the only
	// difference in the comparisons below.
	pci_write_config_word(quiet, PCI_COMMAND, PCI_COMMAND_MEMORY);
	pci_intx(quiet, 0);
	KT_EXPECT_EQ(command(quiet), PCI_COMMAND_MEMORY | PCI_COMMAND_INTX_DISABLE);
	// The probe must leave the register as it found it, here with the disable bit set.
	KT_EXPECT_TRUE(pci_intx_mask_supported(quiet));
	KT_EXPECT_EQ(command(quiet), PCI_COMMAND_MEMORY | PCI_COMMAND_INTX_DISABLE);
	// The flag overrules the probe: the same function that just passed is now reported as unable
	// to mask.
	quiet->broken_intx_masking = 1;
	KT_EXPECT_FALSE(pci_intx_mask_supported(quiet));
	quiet->broken_intx_masking = 0;
	pci_intx(quiet, 1);
	KT_EXPECT_EQ(command(quiet), PCI_COMMAND_MEMORY);

	/* Masking follows the pending bit: only a pending interrupt is masked, only a quiet one unmasked. */
	KT_EXPECT_FALSE(pci_check_and_mask_intx(quiet));
	KT_EXPECT_EQ(command(quiet), PCI_COMMAND_MEMORY);
	// The result says whether the call changed the mask. Slot 2's status bit stays set in the
	// model, so masking succeeds and the unmasking that follows is refused with the bit left on.
	KT_EXPECT_TRUE(pci_check_and_mask_intx(pending));
	KT_EXPECT_EQ(command(pending) & PCI_COMMAND_INTX_DISABLE, PCI_COMMAND_INTX_DISABLE);
	KT_EXPECT_FALSE(pci_check_and_unmask_intx(pending));
	KT_EXPECT_EQ(command(pending) & PCI_COMMAND_INTX_DISABLE, PCI_COMMAND_INTX_DISABLE);
	// Masked by hand first, as the quiet function was never masked by the check and unmasking
	// needs something to undo.
	pci_intx(quiet, 0);
	KT_EXPECT_TRUE(pci_check_and_unmask_intx(quiet));
	KT_EXPECT_EQ(command(quiet), PCI_COMMAND_MEMORY);
}

/* Enabling turns decoding on and leaves the interrupt-disable bit as it was found. */
KTEST(pci_core, enabling_leaves_intx_as_it_was)
{
	KT_ASSERT_NOT_NULL(tree());
	pci_dev *dev = fn(0, 2, 0);
	KT_ASSERT_NOT_NULL(dev);
	// The test needs a function with an interrupt pin, and a count of 0, since a further enable
	// only raises the count and does not touch the register.
	KT_ASSERT_NE(dev->pin, 0);
	KT_ASSERT_EQ(dev->enable_cnt, 0);
	pci_write_config_word(dev, PCI_COMMAND, PCI_COMMAND_INTX_DISABLE);
	KT_ASSERT_EQ(pci_enable_device(dev), 0);
	// Memory decoding alone is added: the function has a memory BAR and no I/O BAR.
	KT_EXPECT_EQ(command(dev), PCI_COMMAND_MEMORY | PCI_COMMAND_INTX_DISABLE);
	pci_disable_device(dev);
	pci_write_config_word(dev, PCI_COMMAND, 0);
}

// Memory-write-and-invalidate needs a valid cache line size in the function, so the size is
// programmed first and the command bit is set only if that worked.
KTEST(pci_core, mwi_sets_the_cache_line_first)
{
	KT_ASSERT_NOT_NULL(tree());
	pci_dev *dev = fn(0, 1, 0);
	u8 saved = pci_cache_line_size;
	// system is the platform's line size in 32-bit words, before and after the function's
	// register. A nonzero multiple of system is kept, anything else replaced: 16 % 8 is 0 and
	// stays, 12 % 8 is 4 and becomes 8. A system size of 0 fails with the command bit left off.
	struct {
		u8 system, before, after;
		int rc;
	} cases[] = {
		{ 0, 0, 0, -EINVAL }, /* not known yet */
		{ 8, 0, 8, 0 },
		{ 8, 4, 8, 0 },
		{ 8, 16, 16, 0 }, /* a multiple stays */
		{ 8, 12, 8, 0 },
	};
	for (auto &c : cases) {
		pci_cache_line_size = c.system;
		pci_write_config_byte(dev, PCI_CACHE_LINE_SIZE, c.before);
		pci_write_config_word(dev, PCI_COMMAND, PCI_COMMAND_MEMORY);
		KT_EXPECT_EQ(pci_set_mwi(dev), c.rc);
		KT_EXPECT_EQ(cfg(0, 1, 0, PCI_CACHE_LINE_SIZE) & 0xff, (u32)c.after);
		KT_EXPECT_EQ(command(dev), c.rc ? PCI_COMMAND_MEMORY : PCI_COMMAND_MEMORY | PCI_COMMAND_INVALIDATE);
		// Setting it a second time must give the same result, now that the register already holds
		// a fitting size.
		KT_EXPECT_EQ(pci_try_set_mwi(dev), c.rc);
		pci_clear_mwi(dev);
		KT_EXPECT_EQ(command(dev), PCI_COMMAND_MEMORY);
	}
	pci_cache_line_size = saved;
}

namespace {

int vga_hook_calls;
// A platform hook that refuses; the count shows that it was really asked.
int vga_refuses(pci_dev *, bool, unsigned int, u32)
{
	vga_hook_calls++;
	return -EBUSY;
}

} // namespace

KTEST(pci_core, vga_is_routed_through_every_bridge_above)
{
	KT_ASSERT_NOT_NULL(tree());
	pci_dev *vga = fn(1, 0, 0);
	KT_ASSERT_NOT_NULL(vga);
	pci_write_config_word(vga, PCI_COMMAND, 0);
	// Bridge control is the upper half of its dword: 0x3e & ~3 is 0x3c, hence the shift by 16 of
	// the VGA bit below.
	u32 ctl = PCI_BRIDGE_CONTROL & ~3u;
	u32 before = cfg(0, 3, 0, ctl);
	// The two change flags are independent: DECODES switches the function's own command bits,
	// BRIDGE the VGA forwarding of the bridges above it.
	KT_EXPECT_EQ(pci_set_vga_state(vga, true, PCI_COMMAND_IO | PCI_COMMAND_MEMORY,
				       PCI_VGA_STATE_CHANGE_DECODES | PCI_VGA_STATE_CHANGE_BRIDGE),
		     0);
	KT_EXPECT_EQ(command(vga), PCI_COMMAND_IO | PCI_COMMAND_MEMORY);
	KT_EXPECT_EQ(cfg(0, 3, 0, ctl), before | (PCI_BRIDGE_CTL_VGA << 16));
	/* Bridges only: the function's decoding stays. */
	KT_EXPECT_EQ(pci_set_vga_state(vga, false, PCI_COMMAND_IO, PCI_VGA_STATE_CHANGE_BRIDGE), 0);
	KT_EXPECT_EQ(command(vga), PCI_COMMAND_IO | PCI_COMMAND_MEMORY);
	KT_EXPECT_EQ(cfg(0, 3, 0, ctl), before & ~(PCI_BRIDGE_CTL_VGA << 16));

	// The hook's error must come back before any decoding is changed. It is unregistered right
	// after the one call, so that later calls are not refused.
	pci_register_set_vga_state(vga_refuses);
	KT_EXPECT_EQ(pci_set_vga_state(vga, false, PCI_COMMAND_IO, PCI_VGA_STATE_CHANGE_DECODES), -EBUSY);
	pci_register_set_vga_state(nullptr);
	KT_EXPECT_EQ(vga_hook_calls, 1);
	KT_EXPECT_EQ(command(vga), PCI_COMMAND_IO | PCI_COMMAND_MEMORY);
}

namespace {

// Carries the loop's choice into managed_probe, which the driver core calls with fixed arguments.
bool pin_in_probe;
// Takes everything a managed driver would and gives nothing back; the driver has no remove either,
// so whatever is undone after detach was undone by the managed release. The second enable must
// succeed without raising the count.
int managed_probe(pci_dev *dev, const pci_device_id *)
{
	int rc = pcim_enable_device(dev);
	if (rc)
		return rc;
	KT_EXPECT_EQ(pcim_enable_device(dev), 0);
	KT_EXPECT_EQ(dev->enable_cnt, 1);
	rc = pci_request_region(dev, 0, "managed");
	if (rc)
		return rc;
	pci_intx(dev, 0);
	if (pin_in_probe)
		pcim_pin_device(dev);
	return 0;
}

} // namespace

// Binds the same driver twice, first unpinned and then pinned. Pinning keeps only the function
// enabled: the region is released and the interrupt-disable bit put back in both passes.
KTEST(pci_core, a_managed_function_is_undone_at_detach_unless_pinned)
{
	pci_bus *root = tree();
	KT_ASSERT_NOT_NULL(root);
	// Scanned functions must be added to the driver core before a driver can bind to them.
	pci_bus_add_devices(root);
	pci_dev *dev = fn(0, 1, 0);
	const pci_device_id ids[] = { { PCI_DEVICE(0x1b36, 0x0010), 0, 0, 0 }, {} };
	for (int pin = 0; pin < 2; pin++) {
		pci_driver drv = {};
		drv.name = "test-managed";
		drv.id_table = ids;
		drv.probe = managed_probe;
		pin_in_probe = pin;
		// Clears the interrupt-disable bit, so that finding it set after the probe, and clear
		// after detach, is the work of this pass.
		pci_write_config_word(dev, PCI_COMMAND, 0);
		KT_EXPECT_EQ(pci_register_driver(&drv), 0);
		KT_ASSERT_EQ(dev->driver, &drv);
		KT_EXPECT_EQ(dev->is_managed, 1u);
		KT_EXPECT_EQ(command(dev) & PCI_COMMAND_INTX_DISABLE, PCI_COMMAND_INTX_DISABLE);
		/* The region is held: a second claim fails. */
		KT_EXPECT_EQ(pci_request_region(dev, 0, "other"), -EBUSY);
		pci_unregister_driver(&drv);
		KT_EXPECT_EQ(dev->enable_cnt, pin ? 1 : 0);
		KT_EXPECT_EQ(command(dev) & PCI_COMMAND_INTX_DISABLE, 0);
		KT_EXPECT_EQ(pci_request_region(dev, 0, "other"), 0);
		// Released at once, or the probe of the second pass could not claim the region.
		pci_release_region(dev, 0);
	}
	// Gives back the enable that the pinned pass left counted.
	pci_disable_device(dev);
}

namespace {

// The functions in the order the bus lists them. Each key grows with domain, then bus, then devfn,
// so a breadth-first order is a rising row of keys: 00:01.0 of domain 1 is 1 << 16 | 0 << 8 | 8 =
// 0x10008.
struct dev_order {
	int n;
	u32 keys[64]; /* domain << 16 | bus << 8 | devfn */
};

// Returns 0 for each device, as any other value would end the walk; devices beyond the 64th are
// passed over.
int record_order(device *d, void *data)
{
	auto *o = static_cast<dev_order *>(data);
	pci_dev *dev = to_pci_dev(d);
	if (o->n < 64)
		o->keys[o->n++] = (u32)pci_domain_nr(dev->bus) << 16 | dev->bus->number << 8 | dev->devfn;
	return 0;
}

} // namespace

/* Last in the suite: it adds a function to the tree. */
KTEST(pci_core, sorting_puts_a_function_found_later_in_breadth_first_place)
{
	pci_bus *root = tree();
	KT_ASSERT_NOT_NULL(root);
	// Added after the tree was scanned, so the rescan finds slot 0 last although it belongs first.
	add(-1, 0, 0, header(0x1b36, 0x0013, 0x078000));
	pci_rescan_bus(root);
	KT_ASSERT_NOT_NULL(fn(0, 0, 0));
	static dev_order before, after;
	bus_for_each_dev(&pci_bus_type, nullptr, &before, record_order);
	// The tree holds five functions with the new one, so more than five means that another domain
	// is listed too and the sort has domains to order.
	KT_ASSERT_GT(before.n, 5);
	KT_EXPECT_EQ(before.keys[before.n - 1], 0x10000u); /* found last, listed last */
	pci_sort_breadthfirst();
	bus_for_each_dev(&pci_bus_type, nullptr, &after, record_order);
	KT_ASSERT_EQ(after.n, before.n);
	// Strictly rising, so a function listed twice would fail as well.
	for (int i = 1; i < after.n; i++)
		KT_EXPECT_LT(after.keys[i - 1], after.keys[i]);
	/* Domain 1 starts with the new function, then 00:01.0. */
	int first = 0;
	while (first < after.n && after.keys[first] < 0x10000u)
		first++;
	// Both entries read below must exist before they are compared.
	KT_ASSERT_LT(first + 1, after.n);
	KT_EXPECT_EQ(after.keys[first], 0x10000u);
	KT_EXPECT_EQ(after.keys[first + 1], 0x10008u);
}

KTEST(pci_core, a_bridge_that_cannot_be_enabled_is_reported_and_mastered_anyway)
{
	KT_ASSERT_NOT_NULL(tree());
	pci_dev *bridge = fn(0, 3, 0);
	KT_ASSERT_NOT_NULL(bridge);
	// Enabling does its work only on a function that is off, so the bridge is switched off to make
	// pci_enable_bridges try it.
	pci_disable_device(bridge);
	KT_ASSERT_EQ(pci_is_enabled(bridge), 0);
	/* Its port window without an address: enabling fails with the collision. */
	resource saved = bridge->res[PCI_BRIDGE_RESOURCES];
	bridge->res[PCI_BRIDGE_RESOURCES].start = 0;
	bridge->res[PCI_BRIDGE_RESOURCES].end = 0xfff;
	bridge->res[PCI_BRIDGE_RESOURCES].flags = IORESOURCE_IO;
	u64 mark = ring_mark();
	pci_enable_bridges(tree());
	// Put back before the checks, since the bridge is shared. The -22 expected in the log is
	// -EINVAL.
	bridge->res[PCI_BRIDGE_RESOURCES] = saved;
	KT_EXPECT_TRUE(ring_logged_since(mark, "Error enabling bridge (-22), continuing\n"));
	// Mastering is set despite the error: without it the bridge would not forward the bus master
	// accesses of functions behind it.
	KT_EXPECT_NE(command(bridge) & PCI_COMMAND_MASTER, 0);
}

KTEST(pci_core, capability_searches_bar_masks_and_pins)
{
	kt_expect_warning("pci_ioremap_bar");
	/* HyperTransport capabilities by type: the two link kinds compare 3 bits, the others 5. */
	cfgm::reset();
	cfgm::fn &ht = cfgm::make(PCI_DEVFN(1, 0), 0x1022, 0x1100, 0x060000);
	// cap() links at the head, so the walk meets 0x40, 0x50, 0x60. The type is in the capability's
	// fourth byte: 0x3f & 0xe0 is 0x20, one of the link kinds, while 0x3f & 0xf8 is 0x38.
	const struct {
		u8 pos, type;
	} hts[] = { { 0x60, 0x3f }, { 0x50, 0xa8 }, { 0x40, 0x00 } };
	for (const auto &h : hts) {
		cfgm::cap(ht, h.pos, PCI_CAP_ID_HT, 4);
		ht.cfg[h.pos + 3] = h.type;
	}
	cfgm::bar(ht, 0, 0x1000);
	cfgm::bar(ht, 2, 0x100, true);
	pci_dev *dev = cfgm::scan(PCI_DEVFN(1, 0));
	KT_ASSERT_NOT_NULL(dev);
	KT_EXPECT_EQ(pci_find_ht_capability(dev, 0x00), 0x40);
	KT_EXPECT_EQ(pci_find_ht_capability(dev, 0x20), 0x60);
	KT_EXPECT_EQ(pci_find_ht_capability(dev, 0xa8), 0x50);
	KT_EXPECT_EQ(pci_find_ht_capability(dev, 0xb0), 0);
	/* Any other type compares 5 bits, below 0x40 too: 0x3f is of type 0x38. */
	KT_EXPECT_EQ(pci_find_ht_capability(dev, 0x38), 0x60);
	// The search starts behind the given capability, so 0x40 does not find itself.
	KT_EXPECT_EQ(pci_find_next_ht_capability(dev, 0x40, 0x00), 0);
	KT_EXPECT_EQ(pci_find_next_ht_capability(dev, 0x40, 0x20), 0x60);
	// The result has one bit per BAR number, whatever lies between: BAR 0 is memory, BAR 2 is I/O.
	KT_EXPECT_EQ(pci_select_bars(dev, IORESOURCE_MEM), 1 << 0);
	KT_EXPECT_EQ(pci_select_bars(dev, IORESOURCE_IO), 1 << 2);
	KT_EXPECT_EQ(pci_select_bars(dev, IORESOURCE_MEM | IORESOURCE_IO), (1 << 0) | (1 << 2));
	// An I/O BAR cannot be remapped as memory; this call raises the warning announced at the top.
	KT_EXPECT_NULL(pci_ioremap_bar(dev, 2));

	/* Extended capabilities: the next of the same kind after a given one. */
	cfgm::fn &x = cfgm::express(PCI_DEVFN(2, 0), 0);
	cfgm::ext_cap(x, 0x100, 0x000b, 0x120, 8);
	cfgm::ext_cap(x, 0x120, 0x000e, 0x130, 8);
	cfgm::ext_cap(x, 0x130, 0x000b, 0, 8);
	dev = cfgm::scan(PCI_DEVFN(2, 0));
	KT_ASSERT_NOT_NULL(dev);
	KT_EXPECT_EQ(pci_find_ext_capability(dev, 0x000b), 0x100);
	KT_EXPECT_EQ(pci_find_next_ext_capability(dev, 0x100, 0x000b), 0x130);
	KT_EXPECT_EQ(pci_find_next_ext_capability(dev, 0x130, 0x000b), 0);
	// A start of 0 searches from the first extended capability.
	KT_EXPECT_EQ(pci_find_next_ext_capability(dev, 0, 0x000e), 0x120);

	/* Lists that loop are given up: the standard one after 48 steps, the extended one after 480. */
	cfgm::fn &loop = cfgm::express(PCI_DEVFN(3, 0), 0);
	cfgm::cap(loop, 0x40, PCI_CAP_ID_VNDR, 4);
	loop.cfg[0x41] = 0x44; /* 0x44, then the Express capability at 0x50, then back to 0x40 */
	cfgm::cap(loop, 0x44, PCI_CAP_ID_VNDR, 4);
	loop.cfg[0x45] = cfgm::EXP;
	loop.cfg[cfgm::EXP + 1] = 0x40;
	// cap() left 0x44 at the head; moved to 0x40, the walk runs 0x40, 0x44, 0x50 and round again.
	loop.cfg[PCI_CAPABILITY_LIST] = 0x40;
	cfgm::ext_cap(loop, 0x100, 0x000b, 0x110, 8);
	cfgm::ext_cap(loop, 0x110, 0x000e, 0x100, 8);
	dev = cfgm::scan(PCI_DEVFN(3, 0));
	KT_ASSERT_NOT_NULL(dev);
	KT_EXPECT_EQ(pci_find_capability(dev, PCI_CAP_ID_EXP), cfgm::EXP);
	// An ID that is not in the list would keep the walk going for ever without the step limit.
	KT_EXPECT_EQ(pci_find_capability(dev, PCI_CAP_ID_MSI), 0);
	KT_EXPECT_EQ(pci_find_next_capability(dev, 0x44, PCI_CAP_ID_VNDR), 0x40);
	KT_EXPECT_EQ(pci_find_ht_capability(dev, 0x00), 0);
	// The loop leads back to 0x100, which has the wanted ID but does not count as the next after
	// itself.
	KT_EXPECT_EQ(pci_find_next_ext_capability(dev, 0x100, 0x000b), 0);
	KT_EXPECT_EQ(pci_find_ext_capability(dev, 0x0001), 0);

	/* The pin seen at the root bus, and the function there that carries it. */
	KT_ASSERT_NOT_NULL(tree());
	pci_dev *behind = fn(1, 0, 0), *bridge = nullptr;
	KT_ASSERT_NOT_NULL(behind);
	KT_EXPECT_EQ(pci_get_interrupt_pin(behind, &bridge), 1);
	KT_EXPECT_EQ(bridge, fn(0, 3, 0));
	// The bridge was made without an interrupt pin, which is reported as -1.
	KT_EXPECT_EQ(pci_get_interrupt_pin(fn(0, 3, 0), &bridge), -1);

	/* Swizzling: INTB of device 3 is INTA above; behind a bridge forwarding ARI every function counts as device 0. */
	auto *d3 = static_cast<pci_dev *>(kmalloc(sizeof(pci_dev), GFP_KERNEL | __GFP_ZERO));
	KT_ASSERT_NOT_NULL(d3);
	// Bus and devfn are all that is filled in of this zeroed function, which is never registered
	// and so can simply be freed.
	d3->bus = behind->bus;
	d3->devfn = PCI_DEVFN(3, 0);
	// The pin moves on by the device number, modulo 4: (2 - 1 + 3) % 4 + 1 = 1. With ARI forwarded
	// the device counts as 0, and (2 - 1 + 0) % 4 + 1 = 2.
	KT_EXPECT_EQ(pci_swizzle_interrupt_pin(d3, 2), 1);
	behind->bus->self->ari_enabled = 1;
	KT_EXPECT_EQ(pci_swizzle_interrupt_pin(d3, 2), 2);
	behind->bus->self->ari_enabled = 0;
	kfree(d3);
}

// pci_disable_enabled_device switches mastering off without touching the count, while
// pci_disable_device does so only when the count falls to 0.
KTEST(pci_core, disabling_an_enabled_function_keeps_its_count)
{
	KT_ASSERT_NOT_NULL(tree());
	pci_dev *dev = fn(0, 2, 0);
	KT_ASSERT_NOT_NULL(dev);
	KT_ASSERT_EQ(pci_enable_device(dev), 0);
	int count = dev->enable_cnt;
	pci_set_master(dev);
	pci_disable_enabled_device(dev);
	KT_EXPECT_EQ(command(dev) & PCI_COMMAND_MASTER, 0);
	KT_EXPECT_EQ(dev->enable_cnt, count);
	/* Enabled twice: the first disable leaves mastering on, the last turns it off; decoding stays on. */
	while (pci_is_enabled(dev))
		pci_disable_device(dev);
	KT_ASSERT_EQ(pci_enable_device(dev), 0);
	KT_ASSERT_EQ(pci_enable_device(dev), 0);
	pci_set_master(dev);
	pci_disable_device(dev);
	KT_EXPECT_EQ(command(dev) & (PCI_COMMAND_MASTER | PCI_COMMAND_MEMORY), PCI_COMMAND_MASTER | PCI_COMMAND_MEMORY);
	KT_EXPECT_TRUE(dev->is_busmaster);
	pci_disable_device(dev);
	KT_EXPECT_EQ(command(dev) & (PCI_COMMAND_MASTER | PCI_COMMAND_MEMORY), PCI_COMMAND_MEMORY);
	KT_EXPECT_FALSE(dev->is_busmaster);
	/* Not enabled: left alone. */
	pci_write_config_word(dev, PCI_COMMAND, command(dev) | PCI_COMMAND_MASTER);
	pci_disable_enabled_device(dev);
	KT_EXPECT_NE(command(dev) & PCI_COMMAND_MASTER, 0);
}

KTEST(pci_core, a_master_gets_a_latency_timer_within_the_limit)
{
	// A timer below 16 becomes 64 or the limit, whichever is less; one above the limit is cut to
	// it; others stay. So 15 turns into 64 and 16 is kept, and with a limit of 32 a timer of 0
	// becomes 32.
	struct {
		unsigned int max;
		u8 lat, want;
	} cases[] = {
		{ 255, 0, 64 }, { 255, 15, 64 }, { 255, 16, 16 }, { 255, 200, 200 },
		{ 32, 0, 32 }, { 32, 200, 32 }, { 32, 20, 20 },
	};
	for (auto &c : cases) {
		cfgm::reset();
		cfgm::fn &f = cfgm::make(2, 0x1234, 0x2000, 0x020000);
		// make() leaves this register read only, and the model would then drop the timer written
		// by pci_set_master.
		f.ro[PCI_LATENCY_TIMER] = 0;
		f.cfg[PCI_LATENCY_TIMER] = c.lat;
		pci_dev *dev = cfgm::scan(2);
		KT_ASSERT_NOT_NULL(dev);
		pcibios_max_latency = c.max;
		pci_set_master(dev);
		// The limit is global, so it goes back before the checks.
		pcibios_max_latency = 255;
		KT_EXPECT_EQ(cfgm::fns[2].cfg[PCI_LATENCY_TIMER], c.want);
		KT_EXPECT_TRUE(dev->is_busmaster);
	}
	/* An Express function has no latency timer to set. */
	cfgm::reset();
	cfgm::fn &f = cfgm::express(2, 0);
	// Writable here as well, so the 0 below means that nothing was written and not that a write
	// was dropped.
	f.ro[PCI_LATENCY_TIMER] = 0;
	pci_dev *dev = cfgm::scan(2);
	KT_ASSERT_NOT_NULL(dev);
	pci_set_master(dev);
	KT_EXPECT_EQ(cfgm::fns[2].cfg[PCI_LATENCY_TIMER], 0u);
}

/* Mastering, memory-write-and-invalidate and a restore that rewrites the header go unlogged. */
KTEST(pci_core, switching_mastering_mwi_and_restoring_log_nothing)
{
	KT_ASSERT_NOT_NULL(tree());
	pci_dev *dev = fn(0, 1, 0);
	u8 saved = pci_cache_line_size;
	pci_cache_line_size = 8;
	// Line size and latency timer already hold fitting values, so the calls below have no need to
	// correct them.
	pci_write_config_byte(dev, PCI_CACHE_LINE_SIZE, 8);
	pci_write_config_byte(dev, PCI_LATENCY_TIMER, 64);
	pci_write_config_word(dev, PCI_COMMAND, PCI_COMMAND_MEMORY);
	KT_EXPECT_EQ(pci_save_state(dev), 0);
	u64 mark = ring_mark();
	pci_set_master(dev);
	pci_clear_master(dev);
	KT_EXPECT_EQ(pci_set_mwi(dev), 0);
	// Clears the BAR and the command, so that the restore really has registers to rewrite.
	pci_write_config_dword(dev, PCI_BASE_ADDRESS_0, 0);
	pci_write_config_word(dev, PCI_COMMAND, 0);
	pci_restore_state(dev);
	KT_EXPECT_EQ(command(dev), PCI_COMMAND_MEMORY);
	// Counts the lines that carry this function's name.
	KT_EXPECT_EQ(logged_times(mark, pci_name(dev)), 0);
	pci_cache_line_size = saved;
}

/* A disable without an enable is told of once per boot, and the count it leaves below zero is where the next enable starts. */
KTEST(pci_core, disabling_an_already_disabled_function_warns_once_and_counts_on)
{
	kt_expect_warning("pci_disable_device");
	KT_ASSERT_NOT_NULL(tree());
	pci_dev *dev = fn(0, 2, 0);
	KT_ASSERT_NOT_NULL(dev);
	while (pci_is_enabled(dev))
		pci_disable_device(dev);
	int count = dev->enable_cnt;
	// The warning is given once per boot, so the count of 1 below also needs that no earlier test
	// has set it off.
	u64 mark = ring_mark();
	pci_disable_device(dev);
	pci_disable_device(dev);
	KT_EXPECT_EQ(logged_times(mark, "WARNING: at /usr/src/kernel/drivers/pci/pci:1392"), 1);
	KT_EXPECT_TRUE(ring_logged_since(mark, "disabling already-disabled device"));
	// From a count of 0 the two disables lead to -2, and the enable only to -1: it returns
	// success, but the function does not count as enabled.
	KT_EXPECT_EQ(dev->enable_cnt, count - 2);
	KT_ASSERT_EQ(pci_enable_device(dev), 0);
	KT_EXPECT_EQ(dev->enable_cnt, count - 1);
	KT_EXPECT_FALSE(pci_is_enabled(dev));
	// Set back by hand, or later users of this shared function would start below zero.
	dev->enable_cnt = count;
}

/* The searches may sleep: called with an interrupt being served they warn, and still find. */
KTEST(pci_core, a_search_from_interrupt_context_warns_and_still_finds)
{
	kt_expect_warning("drivers/pci/search.cpp");
	KT_ASSERT_NOT_NULL(tree());
	pci_dev *want = fn(0, 2, 0);
	KT_ASSERT_NOT_NULL(want);
	u64 mark = ring_mark();
	// Makes the code up to irq_exit() count as running in an interrupt, which is what the searches
	// check.
	irq_enter();
	pci_dev *got = pci_get_slot(want->bus, want->devfn);
	irq_exit();
	KT_EXPECT_EQ(got, want);
	pci_dev_put(got);
	KT_EXPECT_EQ(logged_times(mark, "WARNING: at /usr/src/kernel/drivers/pci/search.cpp:"), 1);
	mark = ring_mark();
	// The same search outside an interrupt, to show that the context and not the call causes the
	// warning.
	got = pci_get_slot(want->bus, want->devfn);
	pci_dev_put(got);
	KT_EXPECT_EQ(logged_times(mark, "WARNING: at"), 0);

	/* Every other search warns the same way, once a call. */
	static pci_dev *of;
	// Static because the lambdas below become plain function pointers and so cannot capture a
	// local variable.
	of = want;
	static const pci_device_id any[] = { { PCI_ANY_ID, PCI_ANY_ID, PCI_ANY_ID, PCI_ANY_ID, 0, 0, 0 }, {} };
	void (*const searches[])() = {
		[] { pci_find_bus(0, 0); },
		[] { pci_find_next_bus(nullptr); },
		[] { pci_dev_put(pci_get_device(PCI_ANY_ID, PCI_ANY_ID, nullptr)); },
		[] { pci_dev_put(pci_get_subsys(PCI_ANY_ID, PCI_ANY_ID, PCI_ANY_ID, PCI_ANY_ID, nullptr)); },
		[] { pci_dev_put(pci_get_class(of->class_code, nullptr)); },
		[] { pci_dev_put(pci_get_domain_bus_and_slot(0, of->bus->number, of->devfn)); },
		[] { pci_dev_present(any); },
		[] { pci_find_upstream_pcie_bridge(of); },
	};
	// One digit per search, compared as strings: a failure then shows by its position which search
	// warned too often or not at all. The extra element holds the ending NUL.
	char warned[ARRAY_SIZE(searches) + 1] = {}, once[ARRAY_SIZE(searches) + 1] = {};
	for (unsigned int i = 0; i < ARRAY_SIZE(searches); i++) {
		mark = ring_mark();
		irq_enter();
		searches[i]();
		irq_exit();
		warned[i] = (char)('0' + logged_times(mark, "WARNING: at /usr/src/kernel/drivers/pci/search.cpp:"));
		once[i] = '1';
	}
	KT_EXPECT_STREQ(warned, once);
}

/* What a PCI driver module calls to enable, claim, save and tune its function. */
KTEST(pci_core, the_device_calls_drivers_make_are_exported)
{
	static const offered_symbol calls[] = {
		OFFERED(pci_bus_find_capability), OFFERED(pci_check_and_mask_intx),
		OFFERED(pci_check_and_unmask_intx), OFFERED(pci_clear_mwi), OFFERED(pci_enable_device_io),
		OFFERED(pci_enable_device_mem), OFFERED(pci_ext_cfg_avail), OFFERED(pci_find_capability),
		OFFERED(pci_find_ext_capability), OFFERED(pci_find_ht_capability), OFFERED(pci_find_next_capability),
		OFFERED(pci_find_next_ext_capability), OFFERED(pci_find_next_ht_capability), OFFERED(pci_intx),
		OFFERED(pci_intx_mask_supported), OFFERED(pci_ioremap_bar), OFFERED(pci_load_and_free_saved_state),
		OFFERED(pci_load_saved_state), OFFERED(pci_msi_off), OFFERED(pci_reenable_device),
		OFFERED(pci_release_region), OFFERED(pci_release_selected_regions), OFFERED(pci_request_region),
		OFFERED(pci_request_region_exclusive), OFFERED(pci_request_regions_exclusive),
		OFFERED(pci_request_selected_regions), OFFERED(pci_request_selected_regions_exclusive),
		OFFERED(pci_restore_state), OFFERED(pci_save_state), OFFERED(pci_select_bars),
		OFFERED(pci_set_dma_max_seg_size), OFFERED(pci_set_dma_seg_boundary), OFFERED(pci_set_mwi),
		OFFERED(pci_set_vga_state), OFFERED(pci_store_saved_state), OFFERED(pci_try_set_mwi),
		OFFERED(pcim_enable_device), OFFERED(pcim_pin_device),
	};
	// An empty string means that no symbol of the table is missing from the exports.
	KT_EXPECT_STREQ(not_exported(calls, ARRAY_SIZE(calls)), "");
}

/* A driver module finds other functions, and puts its own to sleep and wakes it. */
KTEST(pci_core, the_search_and_power_calls_are_exported)
{
	// The table takes variables as well as functions: pci_bus_type is an object that drivers refer
	// to.
	static const offered_symbol calls[] = {
		OFFERED(pci_dev_get), OFFERED(pci_dev_put), OFFERED(pci_get_device), OFFERED(pci_get_subsys),
		OFFERED(pci_get_class), OFFERED(pci_get_slot), OFFERED(pci_get_domain_bus_and_slot),
		OFFERED(pci_dev_present), OFFERED(pci_match_id), OFFERED(pci_dev_driver), OFFERED(pci_find_bus),
		OFFERED(pci_find_next_bus), OFFERED(pci_bus_type), OFFERED(pci_set_power_state),
		OFFERED(pci_choose_state), OFFERED(__pci_enable_wake), OFFERED(pci_wake_from_d3),
		OFFERED(pci_prepare_to_sleep), OFFERED(pci_back_from_sleep), OFFERED(pci_pme_capable),
		OFFERED(pci_pme_active),
	};
	KT_EXPECT_STREQ(not_exported(calls, ARRAY_SIZE(calls)), "");
}
