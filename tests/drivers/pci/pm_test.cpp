/*
 * Checks the kernel's PCI power management: reading the capability, changing states, arming and
 * polling PME, and sleeping with wake-up. pm_function builds a function in the config space model
 * and scans it, and pm_hardware then reacts to register writes as the device would, refusing a
 * state or clearing the BARs. Results are read from the pci_dev, the model's registers, its write
 * log and the kernel log. Interrupts are switched on just around calls that have to sleep, since
 * jiffies stand still otherwise.
 */
#include <qarno/delay.h>
#include <qarno/errno.h>
#include <qarno/irqflags.h>
#include <qarno/ktest.h>

#include "drivers/pci/pm.h"
#include "tests/drivers/pci/cfg_model.h"
#include "tests/ktest/log_text.h"

namespace {

constexpr u8 PM = 0x40;
constexpr unsigned int CTRL = PM + PCI_PM_CTRL;

/* The state field follows writes unless the test refuses the state; leaving D3hot soft-resets the BARs. */
int refused = -1;
// last holds one state per function, indexed by position in cfgm::fns, so devfn must stay below 8.
// It is static and carries over from one test to the next.
void pm_hardware(cfgm::fn *f, unsigned int where, unsigned int)
{
	static u8 last[8];
	unsigned int i = (unsigned int)(f - cfgm::fns);
	u8 now = f->cfg[CTRL] & 3;
	// now lies between 0 and 3, so a refused of -1 matches nothing. A refusal puts back only the
	// two state bits and keeps the rest of the write.
	if (where == CTRL && now == refused)
		f->cfg[CTRL] = (u8)((f->cfg[CTRL] & ~3) | last[i]);
	else if (where == CTRL && last[i] == 3 && now == 0 && !(f->cfg[CTRL] & PCI_PM_CTRL_NO_SOFT_RESET))
		memset(f->cfg + PCI_BASE_ADDRESS_0, 0, 24);
	// Taken after a write to any register, so a state placed directly in cfg is picked up by the
	// next write.
	last[i] = f->cfg[CTRL] & 3;
}

/* A function at devfn with a PM capability of capabilities word pmc and control word ctrl. */
pci_dev *pm_function(unsigned int devfn, u16 pmc, u16 ctrl)
{
	cfgm::fn &f = cfgm::make(devfn, 0x1234, 0x1000 + (u16)devfn, 0x020000);
	cfgm::bar(f, 0, 0x1000);
	// A pmc of 0xffff stands for a function without the capability.
	if (pmc != 0xffff) {
		cfgm::cap(f, PM, PCI_CAP_ID_PM, 8);
		cfgm::put(f, PM + PCI_PM_PMC, 2, pmc);
		f.ro[PM + 2] = f.ro[PM + 3] = 0xff;
		cfgm::put(f, CTRL, 2, ctrl);
		// Of the control word, only the state (bits 0 and 1) and PME enable (bit 8) take ordinary
		// writes. PME status (bit 15) is cleared by writing 1 to it.
		f.ro[CTRL] = PCI_PM_CTRL_NO_SOFT_RESET | 0xf4;
		f.ro[CTRL + 1] = 0xfe;
		f.w1c[CTRL + 1] = 0x80;
		f.ro[CTRL + 2] = f.ro[CTRL + 3] = 0xff;
	}
	f.after_write = pm_hardware;
	pci_dev *dev = cfgm::scan(devfn);
	if (dev) {
		// Only the resource is filled in here; the BAR register follows when the kernel writes it.
		// For devfn 1 the address is 0x40101000.
		dev->res[0].start = 0x40100000 + 0x1000 * devfn;
		dev->res[0].end = dev->res[0].start + 0xfff;
	}
	return dev;
}

// The length is dropped because callers search the text with strstr, which relies on its
// terminator.
const char *log_since(u64 mark)
{
	size_t n;
	return ring_text_since(mark, &n);
}

/* Sets the state with time running, answering the result and the jiffies it took. */
int timed_set(pci_dev *dev, pci_power_t state, unsigned long *took)
{
	// The transition may sleep, and the clock needs the timer interrupt to advance.
	local_irq_enable();
	unsigned long start = jiffies;
	int ret = pci_set_power_state(dev, state);
	*took = jiffies - start;
	local_irq_disable();
	return ret;
}

} // namespace

KTEST(drivers_pci_pm, capability_read_when_added)
{
	// Bits 0 to 2 of pmc are the version, bit 9 is D1, bit 10 is D2, and bits 11 to 15 are the
	// states that can signal PME, from D0 up to D3cold. So 0x7e03 is version 3 with D1, D2 and a
	// PME mask of 0x0f, while 0xc002 gives 0x18.
	struct {
		u16 pmc;
		int has_cap;
		unsigned int d1, d2, pme;
		const char *logged;
	} cases[] = {
		{ 0x0003, 1, 0, 0, 0, nullptr },
		{ 0x7e03, 1, 1, 1, 0x0f, "supports D1 D2\n" },
		{ 0x0403, 1, 0, 1, 0, "supports D2\n" },
		{ 0xc002, 1, 0, 0, 0x18, "PME# supported from D3hot D3cold\n" },
		{ 0x0004, 0, 0, 0, 0, "unsupported PM cap regs version (4)\n" },
	};
	unsigned int devfn = 0;
	for (auto &c : cases) {
		u64 mark = ring_mark();
		pci_dev *dev = pm_function(devfn++, c.pmc, 0);
		KT_ASSERT_NOT_NULL(dev);
		// Version 4 is not understood, so the function must end up as if it had no capability.
		KT_EXPECT_EQ(dev->pm_cap, c.has_cap ? PM : 0);
		KT_EXPECT_EQ(dev->d1_support, c.d1);
		KT_EXPECT_EQ(dev->d2_support, c.d2);
		KT_EXPECT_EQ(dev->pme_support, c.pme);
		KT_EXPECT_EQ(dev->pme_poll, c.pme ? 1u : 0u);
		KT_EXPECT_EQ(device_can_wakeup(&dev->dev), c.pme != 0);
		if (c.logged)
			KT_EXPECT_NOT_NULL(strstr(log_since(mark), c.logged));
		if (c.has_cap) {
			KT_EXPECT_EQ(dev->d3_delay, 10u);
			KT_EXPECT_EQ(dev->d3cold_delay, 100u);
		}
	}
}

KTEST(drivers_pci_pm, d3hot_and_back_waits_and_restores_bars)
{
	cfgm::reset();
	pci_dev *dev = pm_function(1, 0x0003, 0);
	KT_ASSERT_NOT_NULL(dev);
	dev->current_state = PCI_D0;
	// Puts the address into BAR 0, so that the soft reset has something to clear.
	pci_update_resource(dev, 0);
	unsigned long took;

	KT_EXPECT_EQ(timed_set(dev, PCI_D3hot, &took), 0);
	KT_EXPECT_EQ(dev->current_state, PCI_D3hot);
	KT_EXPECT_EQ(cfgm::get(cfgm::fns[1], CTRL, 2) & 3, 3u);
	// The function's own delay of 10 ms, plus one jiffy for the sleep.
	KT_EXPECT_TRUE(cfgm::waited(took, 11));

	// The system-wide delay of 30 ms outweighs the function's 10. It is set back to 0 right after
	// the call, so later transitions are not slowed.
	pci_pm_d3_delay = 30;
	cfgm::nlog = 0;
	KT_EXPECT_EQ(timed_set(dev, PCI_D0, &took), 0);
	pci_pm_d3_delay = 0;
	KT_EXPECT_TRUE(cfgm::waited(took, 31));
	KT_EXPECT_EQ(dev->current_state, PCI_D0);
	KT_ASSERT_GE(cfgm::nlog, 1u);
	// The state has to be written before the BARs, because the soft reset on leaving D3hot would
	// wipe anything restored earlier.
	KT_EXPECT_EQ(cfgm::log[0].where, CTRL);
	KT_EXPECT_EQ(cfgm::log[0].value, 0u);
	/* The soft reset cleared BAR 0; it is written again. */
	KT_EXPECT_EQ(cfgm::get(cfgm::fns[1], PCI_BASE_ADDRESS_0, 4), 0x40101000u);

	/* With the no-soft-reset bit the BARs are left alone. */
	cfgm::fns[1].cfg[CTRL] |= PCI_PM_CTRL_NO_SOFT_RESET;
	KT_EXPECT_EQ(timed_set(dev, PCI_D3hot, &took), 0);
	cfgm::nlog = 0;
	KT_EXPECT_EQ(timed_set(dev, PCI_D0, &took), 0);
	// Addresses that survived need no restoring, so not even the same value may be written again.
	KT_EXPECT_EQ(cfgm::writes_to(PCI_BASE_ADDRESS_0, 4), 0u);
}

KTEST(drivers_pci_pm, enabling_wakes_a_function_firmware_left_in_d3hot)
{
	cfgm::reset();
	// The control word starts out as 3, and current_state is not set by hand, so the kernel has to
	// find the state in the register.
	pci_dev *dev = pm_function(1, 0x0003, PCI_D3hot);
	KT_ASSERT_NOT_NULL(dev);
	local_irq_enable();
	unsigned long start = jiffies;
	int rc = pci_enable_device(dev);
	unsigned long took = jiffies - start;
	local_irq_disable();
	KT_EXPECT_EQ(rc, 0);
	KT_EXPECT_EQ(cfgm::get(cfgm::fns[1], CTRL, 2) & 3, 0u);
	KT_EXPECT_EQ(dev->current_state, PCI_D0);
	// Waking up costs the same 10 ms delay as an explicit change from D3hot to D0.
	KT_EXPECT_TRUE(cfgm::waited(took, 11));
	KT_EXPECT_EQ(cfgm::get(cfgm::fns[1], PCI_COMMAND, 2) & PCI_COMMAND_MEMORY, (unsigned)PCI_COMMAND_MEMORY);
	pci_disable_device(dev);
}

KTEST(drivers_pci_pm, transitions_refused_and_bounded)
{
	cfgm::reset();
	// 0x0603 is version 3 with both D1 and D2.
	pci_dev *dev = pm_function(2, 0x0603, 0);
	KT_ASSERT_NOT_NULL(dev);
	dev->current_state = PCI_D0;
	unsigned long took;

	KT_EXPECT_EQ(timed_set(dev, PCI_D1, &took), 0);
	KT_EXPECT_EQ(timed_set(dev, PCI_D2, &took), 0);
	KT_EXPECT_EQ(cfgm::get(cfgm::fns[2], CTRL, 2) & 3, 2u);
	// took belongs to the D2 step, whose delay is too short to fill a jiffy.
	KT_EXPECT_TRUE(cfgm::waited(took, 0));
	u64 mark = ring_mark();
	cfgm::nlog = 0;
	// From a sleeping state the function may only go deeper or back to D0. The refusal must come
	// before any register is written.
	KT_EXPECT_EQ(pci_set_power_state(dev, PCI_D1), -EINVAL);
	KT_EXPECT_NOT_NULL(strstr(log_since(mark), "invalid power transition (from state 2 to 1)\n"));
	KT_EXPECT_EQ(cfgm::nlog, 0u);
	KT_EXPECT_EQ(timed_set(dev, PCI_D0, &took), 0);
	KT_EXPECT_EQ(dev->current_state, PCI_D0);

	/* Forbidden D1/D2: nothing happens and the answer is 0. */
	dev->no_d1d2 = 1;
	KT_EXPECT_EQ(pci_set_power_state(dev, PCI_D2), 0);
	KT_EXPECT_EQ(dev->current_state, PCI_D0);
	dev->no_d1d2 = 0;

	/* 7 is D3cold, which the registers enter as D3hot. */
	KT_EXPECT_EQ(timed_set(dev, 7, &took), 0);
	KT_EXPECT_EQ(cfgm::get(cfgm::fns[2], CTRL, 2) & 3, 3u);
	// The next check needs the function in D0 again.
	KT_EXPECT_EQ(timed_set(dev, PCI_D0, &took), 0);

	/* A function that must not enter D3 stays in D0. */
	dev->dev_flags |= PCI_DEV_FLAGS_NO_D3;
	KT_EXPECT_EQ(pci_set_power_state(dev, PCI_D3hot), 0);
	KT_EXPECT_EQ(dev->current_state, PCI_D0);
	dev->dev_flags &= ~PCI_DEV_FLAGS_NO_D3;

	/* Refused by the hardware: the state it reports stays, with the message. */
	refused = 3;
	mark = ring_mark();
	// The call still answers 0, so a caller learns of the refusal only from current_state.
	KT_EXPECT_EQ(timed_set(dev, PCI_D3hot, &took), 0);
	refused = -1;
	KT_EXPECT_EQ(dev->current_state, PCI_D0);
	KT_EXPECT_NOT_NULL(strstr(log_since(mark), "Refused to change power state, currently in D0\n"));

	/* D1 on a function without D1: -EIO; no capability at all: -EIO. */
	pci_dev *plain = pm_function(3, 0x0003, 0);
	KT_ASSERT_NOT_NULL(plain);
	plain->current_state = PCI_D0;
	KT_EXPECT_EQ(pci_set_power_state(plain, PCI_D1), -EIO);
	pci_dev *none = pm_function(4, 0xffff, 0);
	KT_ASSERT_NOT_NULL(none);
	none->current_state = PCI_D0;
	KT_EXPECT_EQ(pci_set_power_state(none, PCI_D3hot), -EIO);
	KT_EXPECT_EQ(none->current_state, PCI_D0);
}

KTEST(drivers_pci_pm, target_state_and_pme_polling)
{
	cfgm::reset();
	// With wake-up allowed, the target is the deepest state that can signal PME: 0x4803 can from
	// D0 and D3hot, 0x1203 only from D1, 0x0803 only from D0. Without wake-up PME does not matter
	// and D3hot is taken.
	struct {
		u16 pmc;
		bool wake;
		pci_power_t target;
	} cases[] = {
		{ 0x4803, true, PCI_D3hot },
		{ 0x1203, true, PCI_D1 },
		{ 0x1203, false, PCI_D3hot },
		{ 0x0803, true, PCI_D0 },
		{ 0xffff, true, PCI_D0 },
	};
	unsigned int devfn = 0;
	for (auto &c : cases) {
		pci_dev *dev = pm_function(devfn++, c.pmc, 0);
		KT_ASSERT_NOT_NULL(dev);
		device_init_wakeup(&dev->dev, c.wake);
		KT_EXPECT_EQ(pci_target_state(dev), c.target);
		// Unlike the target state, this choice ignores wake-up and depends only on whether the
		// capability exists.
		KT_EXPECT_EQ(pci_choose_state(dev, PM_EVENT_SUSPEND), dev->pm_cap ? PCI_D3hot : PCI_D0);
		KT_EXPECT_EQ(pci_choose_state(dev, PM_EVENT_ON), PCI_D0);
	}

	/* Arming twice makes two poll records; disarming removes one. */
	pci_dev *dev = pm_function(5, 0xc803, 0);
	KT_ASSERT_NOT_NULL(dev);
	KT_EXPECT_EQ(pci_pme_poll_entries(dev), 0u);
	pci_pme_active(dev, true);
	pci_pme_active(dev, true);
	KT_EXPECT_EQ(pci_pme_poll_entries(dev), 2u);
	KT_EXPECT_EQ(cfgm::get(cfgm::fns[5], CTRL, 2) & PCI_PM_CTRL_PME_ENABLE, (u32)PCI_PM_CTRL_PME_ENABLE);
	// The enable bit goes off at the first disarming, although one of the two poll records is
	// still there.
	pci_pme_active(dev, false);
	KT_EXPECT_EQ(pci_pme_poll_entries(dev), 1u);
	KT_EXPECT_EQ(cfgm::get(cfgm::fns[5], CTRL, 2) & PCI_PM_CTRL_PME_ENABLE, 0u);

	/* A pending status is cleared by the poll within a second, and the enable bit with it. */
	pci_pme_active(dev, true);
	// Set directly in the model, as the device would raise it; a config write of 1 would clear it
	// instead.
	cfgm::fns[5].cfg[CTRL + 1] |= 0x80;
	local_irq_enable();
	// Looks just before and just after the one-second poll: at 900 ms the status must still stand,
	// at 1100 ms it must be gone.
	msleep(900);
	KT_EXPECT_NE(cfgm::fns[5].cfg[CTRL + 1] & 0x80, 0);
	msleep(200);
	local_irq_disable();
	KT_EXPECT_EQ(cfgm::fns[5].cfg[CTRL + 1] & 0x81, 0);

	/* A status without enable: cleared, and not reported as a wake-up. */
	cfgm::fns[5].cfg[CTRL + 1] = 0x80;
	KT_EXPECT_FALSE(pci_check_pme_status(dev));
	KT_EXPECT_EQ(cfgm::fns[5].cfg[CTRL + 1] & 0x80, 0);
	// Status and enable together make a real wake-up, which is reported as true.
	cfgm::fns[5].cfg[CTRL + 1] = 0x81;
	KT_EXPECT_TRUE(pci_check_pme_status(dev));
}

KTEST(drivers_pci_pm, a_stopped_function_stops_signalling_and_is_no_longer_polled)
{
	cfgm::reset();
	pci_dev *dev = pm_function(6, 0xc803, 0);
	KT_ASSERT_NOT_NULL(dev);
	pci_pme_active(dev, true);
	KT_ASSERT_EQ(pci_pme_poll_entries(dev), 1u);
	// Removal may free the device, so the pointer is kept only as an address to look up poll
	// records by.
	const void *gone = dev;
	pci_stop_and_remove_bus_device(dev);
	// The model's registers outlive the pci_dev, so the hardware side can still be checked.
	KT_EXPECT_EQ(cfgm::get(cfgm::fns[6], CTRL, 2) & PCI_PM_CTRL_PME_ENABLE, 0u);
	KT_EXPECT_EQ(pci_pme_poll_entries(static_cast<const pci_dev *>(gone)), 0u);
}

/* Wake-up as the function's driver allows it in the device model: armed for sleep, disarmed after. */
KTEST(drivers_pci_pm, sleep_arms_the_wakeup_a_driver_allowed)
{
	cfgm::reset();
	pci_dev *dev = pm_function(7, 0x4803, 0);
	KT_ASSERT_NOT_NULL(dev);
	dev->current_state = PCI_D0;
	// Arming is refused as long as the device model has not been told that wake-up is allowed.
	KT_EXPECT_EQ(__pci_enable_wake(dev, PCI_D3hot, false, true), -EINVAL);
	device_init_wakeup(&dev->dev, true);

	local_irq_enable();
	// 0x4803 can signal PME from D3hot, so that is the state chosen. Wake-up is armed as part of
	// the same call.
	int slept = pci_prepare_to_sleep(dev);
	local_irq_disable();
	KT_EXPECT_EQ(slept, 0);
	KT_EXPECT_EQ(dev->current_state, PCI_D3hot);
	KT_EXPECT_EQ(dev->wakeup_prepared, 1u);
	KT_EXPECT_EQ(cfgm::get(cfgm::fns[7], CTRL, 2) & PCI_PM_CTRL_PME_ENABLE, (u32)PCI_PM_CTRL_PME_ENABLE);
	KT_EXPECT_EQ(pci_pme_poll_entries(dev), 1u);

	local_irq_enable();
	// Coming back must undo all of it: the state, the prepared flag, the enable bit and the poll
	// record.
	int back = pci_back_from_sleep(dev);
	local_irq_disable();
	KT_EXPECT_EQ(back, 0);
	KT_EXPECT_EQ(dev->current_state, PCI_D0);
	KT_EXPECT_EQ(dev->wakeup_prepared, 0u);
	KT_EXPECT_EQ(cfgm::get(cfgm::fns[7], CTRL, 2) & PCI_PM_CTRL_PME_ENABLE, 0u);
	KT_EXPECT_EQ(pci_pme_poll_entries(dev), 0u);
}
