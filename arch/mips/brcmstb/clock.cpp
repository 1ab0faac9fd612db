/*
 * The chip's block clocks: reference counted, a parent switched on first
 * and off last, and a callback through which a driver can be asked to
 * power its block. Only the wake-on-LAN clocks have an effect here; the
 * rest keep counts. Without power management the counts still move but no
 * switch runs.
 */
#include <qarno/bug.h>
#include <qarno/clk.h>
#include <qarno/device.h>
#include <qarno/errno.h>
#include <qarno/init.h>
#include <qarno/irqflags.h>
#include <qarno/kernel.h>
#include <qarno/list.h>
#include <qarno/printk.h>
#include <qarno/string.h>
#include <asm/brcmstb.h>

// Clocks are looked up by name, first in a fixed table and then in a list, and handed out as plain
// pointers. Enabling or disabling one runs a recursive helper with local interrupts off, which
// climbs to the parent only when a count leaves or reaches zero and power management is on. Flags
// gather on the way up, so a parent's switch also sees those of the child that triggered it. The
// driver callback stands apart from the counts and runs only when the SATA power attribute is
// written.
struct clk {
	char name[16];
	int refcnt;
	clk *parent;
	int (*cb)(int event, void *arg);
	void *cb_arg;
	void (*disable)(u32 flags);
	void (*enable)(u32 flags);
	u32 flags;
	list_head list;
};

int brcm_pm_hash_enabled = 1;
int brcm_pm_flags;

void brcm_pm_sata_enable(u32) {}
void brcm_pm_sata_disable(u32) {}
void brcm_pm_genet_enable(u32) {}
void brcm_pm_genet_disable(u32) {}
void brcm_pm_genet1_enable(u32) {}
void brcm_pm_genet1_disable(u32) {}
void brcm_pm_moca_enable(u32) {}
void brcm_pm_moca_disable(u32) {}
void brcm_pm_usb_enable(u32) {}
void brcm_pm_usb_disable(u32) {}
void brcm_pm_network_enable(u32) {}
void brcm_pm_network_disable(u32) {}
void brcm_pm_genet_enable_wol(u32) { brcm_pm_flags |= BRCM_PM_FLAG_ENET_WOL; }
void brcm_pm_genet_disable_wol(u32) { brcm_pm_flags &= ~BRCM_PM_FLAG_ENET_WOL; }
void brcm_pm_moca_enable_wol(u32) { brcm_pm_flags |= BRCM_PM_FLAG_MOCA_WOL; }
void brcm_pm_moca_disable_wol(u32) { brcm_pm_flags &= ~BRCM_PM_FLAG_MOCA_WOL; }

namespace {

// The order must match brcm_clk_table: parent links and the SATA attribute pick entries by these
// indexes.
enum { SATA, ENET, MOCA, USB, MOCA_GENET, NETWORK, ENET_WOL, MOCA_WOL, NR_CLKS };

constinit clk brcm_clk_table[NR_CLKS] = {
	{ "sata", 0, nullptr, nullptr, nullptr, brcm_pm_sata_disable, brcm_pm_sata_enable, 0, {} },
	{ "enet", 0, &brcm_clk_table[NETWORK], nullptr, nullptr, brcm_pm_genet_disable, brcm_pm_genet_enable, 0, {} },
	{ "moca", 0, &brcm_clk_table[MOCA_GENET], nullptr, nullptr, brcm_pm_moca_disable, brcm_pm_moca_enable, 0, {} },
	{ "usb", 0, nullptr, nullptr, nullptr, brcm_pm_usb_disable, brcm_pm_usb_enable, 0, {} },
	{ "moca_genet", 0, &brcm_clk_table[NETWORK], nullptr, nullptr, brcm_pm_genet_disable, brcm_pm_genet_enable, 0, {} },
	{ "network", 0, nullptr, nullptr, nullptr, brcm_pm_network_disable, brcm_pm_network_enable, 0, {} },
	{ "enet-wol", 0, nullptr, nullptr, nullptr, brcm_pm_genet_disable_wol, brcm_pm_genet_enable_wol, 0, {} },
	{ "moca-wol", 0, nullptr, nullptr, nullptr, brcm_pm_moca_disable_wol, brcm_pm_moca_enable_wol, 0, {} },
};

LIST_HEAD(brcm_dyn_clk_list);

// Compares only as many characters as name has, so the first entry beginning with name wins and
// table order matters: "moca" finds entry 2 before "moca_genet" at 4.
clk *find_clk(const char *name)
{
	if (!name)
		return nullptr;
	size_t n = strlen(name);
	for (clk &c : brcm_clk_table)
		if (!strncmp(c.name, name, n))
			return &c;
	clk *c;
	list_for_each_entry(c, &brcm_dyn_clk_list, list)
		if (!strncmp(c->name, name, n))
			return c;
	return nullptr;
}

bool bad(const clk *c) { return !c || IS_ERR(c); }

void __clk_enable(clk *c, u32 flags)
{
	BUG_ON(c->refcnt < 0);
	// Only the step from 0 to 1 goes further. With all counts at 0, enabling enet and then moca
	// leaves network at 2 with its switch run once.
	if (c->refcnt++ != 0 || !brcm_pm_enabled)
		return;
	if (c->parent)
		__clk_enable(c->parent, flags | c->flags);
	pr_debug("%s: %s [%d]\n", "__clk_enable", c->name, c->refcnt);
	c->enable(flags | c->flags);
}

void __clk_disable(clk *c, u32 flags)
{
	// Mirrors the enable: the last user switches the clock off before its parent loses a count. A
	// disable too many reaches -1, runs no switch and ends in the BUG_ON below.
	if (--c->refcnt == 0 && brcm_pm_enabled) {
		pr_debug("%s: %s [%d]\n", "__clk_disable", c->name, 0);
		c->disable(flags | c->flags);
		if (c->parent)
			__clk_disable(c->parent, flags | c->flags);
	}
	BUG_ON(c->refcnt < 0);
}

} // namespace

clk *clk_get(device *, const char *id)
{
	clk *c = find_clk(id);
	// An unknown name yields an error pointer, not null; bad() catches both, so clk_enable answers
	// either with -EINVAL.
	return c ? c : ERR_PTR<clk>(-ENOENT);
}

void clk_put(clk *) {}

int clk_enable(clk *c)
{
	if (bad(c))
		return -EINVAL;
	unsigned long flags = local_irq_save();
	__clk_enable(c, 0);
	local_irq_restore(flags);
	return 0;
}

void clk_disable(clk *c)
{
	if (bad(c))
		return;
	unsigned long flags = local_irq_save();
	__clk_disable(c, c->flags);
	local_irq_restore(flags);
}

int clk_set_parent(clk *c, clk *parent)
{
	if (bad(c))
		return -EINVAL;
	unsigned long flags = local_irq_save();
	// Only the link changes; neither parent's count moves. The next step of c to or from zero acts
	// on the new parent.
	c->parent = parent;
	local_irq_restore(flags);
	return 0;
}

clk *clk_get_parent(clk *c) { return bad(c) ? nullptr : c->parent; }

int brcm_pm_register_cb(const char *name, int (*cb)(int event, void *arg), void *arg)
{
	clk *c = find_clk(name);
	if (!c)
		return -ENOENT;
	// One callback per clock: it must be unregistered before another can take its place.
	BUG_ON(c->cb);
	unsigned long flags = local_irq_save();
	c->cb = cb;
	c->cb_arg = arg;
	local_irq_restore(flags);
	return 0;
}

int brcm_pm_unregister_cb(const char *name)
{
	clk *c = find_clk(name);
	if (!c)
		return -ENOENT;
	unsigned long flags = local_irq_save();
	c->cb = nullptr;
	c->cb_arg = nullptr;
	local_irq_restore(flags);
	return 0;
}

void brcm_pm_sata3(int on)
{
	clk *c = find_clk("sata");
	if (!c)
		return;
	unsigned long flags = local_irq_save();
	if (on)
		__clk_enable(c, 0);
	else
		__clk_disable(c, 0);
	local_irq_restore(flags);
}

int brcm_pm_deep_sleep() { return 0; }

static int __init brcm_pm_init() { return 0; }
early_initcall(brcm_pm_init, 000);

static int __init nopm_setup(char *)
{
	brcm_pm_enabled = 0;
	return 0;
}
__setup("nopm", nopm_setup, 019);

static int __init nohash_setup(char *)
{
	brcm_pm_hash_enabled = 0;
	return 0;
}
__setup("nohash", nohash_setup, 018);

ssize_t brcm_pm_show_sata_power(device *, device_attribute *, char *buf)
{
	// Reports whether the clock has users, not a state read from the hardware.
	return sprintf(buf, "%d\n", brcm_clk_table[SATA].refcnt != 0);
}

/* Asks the SATA driver, through its callback, to power the block up (non-zero) or down. */
ssize_t brcm_pm_store_sata_power(device *, device_attribute *, const char *buf, size_t count)
{
	clk *c = &brcm_clk_table[SATA];
	int val;
	if (!c->cb || sscanf(buf, "%d", &val) != 1)
		return -EINVAL;
	// The count is left alone here. A non-zero callback result goes back to the writer; zero
	// reports the whole input as consumed.
	int ret = c->cb(val ? BRCM_PM_EVENT_POWER_UP : BRCM_PM_EVENT_POWER_DOWN, c->cb_arg);
	return ret ? ret : (ssize_t)count;
}
