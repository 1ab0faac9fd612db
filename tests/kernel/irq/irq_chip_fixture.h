/*
 * A recording interrupt controller for the interrupt tests: every chip
 * operation notes its name in calls, in order, space-separated (handlers
 * add their own tags with note()), and the chip records below combine the
 * operations the way the different controllers under test do.
 */
#pragma once

#include <qarno/irq.h>
#include <qarno/kernel.h>
#include <qarno/string.h>

namespace irqchipt {

/* The chip operations and handler runs, in order, space-separated. */
inline char calls[512];

inline void note(const char *what)
{
	if (calls[0])
		strlcat(calls, " ", sizeof(calls));
	strlcat(calls, what, sizeof(calls));
}

inline unsigned startup_result;
inline int set_type_result;
inline u32 set_type_stores; /* with set_type_result 1: the type the chip itself leaves in state */
inline int set_wake_result;

inline unsigned op_startup(irq_data *)
{
	note("startup");
	return startup_result;
}
inline void op_shutdown(irq_data *) { note("shutdown"); }
inline void op_enable(irq_data *) { note("enable"); }
inline void op_disable(irq_data *) { note("disable"); }
inline void op_ack(irq_data *) { note("ack"); }
inline void op_mask(irq_data *) { note("mask"); }
inline void op_mask_ack(irq_data *) { note("mask_ack"); }
inline void op_unmask(irq_data *) { note("unmask"); }
inline void op_eoi(irq_data *) { note("eoi"); }
inline void op_bus_lock(irq_data *) { note("bus_lock"); }
inline void op_bus_sync_unlock(irq_data *) { note("bus_sync_unlock"); }
inline int op_set_type(irq_data *d, unsigned type)
{
	char text[16];
	snprintf(text, sizeof(text), "set_type:%u", type);
	note(text);
	if (set_type_result == 1)
		d->state = (d->state & ~IRQD_TRIGGER_MASK) | set_type_stores;
	return set_type_result;
}
inline int op_set_wake(irq_data *, unsigned on)
{
	note(on ? "wake:1" : "wake:0");
	return set_wake_result;
}

/* A controller with the usual operations and no startup, enable or disable. */
inline irq_chip plain_chip = {
	.name = "plain",
	.ack = op_ack,
	.mask = op_mask,
	.unmask = op_unmask,
	.eoi = op_eoi,
	.set_type = op_set_type,
};
inline irq_chip mask_ack_chip = {
	.name = "mask_ack",
	.ack = op_ack,
	.mask = op_mask,
	.mask_ack = op_mask_ack,
	.unmask = op_unmask,
};
inline irq_chip full_chip = {
	.name = "full",
	.startup = op_startup,
	.shutdown = op_shutdown,
	.enable = op_enable,
	.disable = op_disable,
	.ack = op_ack,
	.mask = op_mask,
	.unmask = op_unmask,
	.eoi = op_eoi,
	.set_type = op_set_type,
	.bus_lock = op_bus_lock,
	.bus_sync_unlock = op_bus_sync_unlock,
	.flags = IRQCHIP_SET_TYPE_MASKED,
};
inline irq_chip eoi_if_handled_chip = {
	.name = "eoi-if-handled",
	.mask = op_mask,
	.unmask = op_unmask,
	.eoi = op_eoi,
	.flags = IRQCHIP_EOI_IF_HANDLED,
};
inline irq_chip mask_only_chip = {
	.name = "mask-only",
	.mask = op_mask,
};

/* Line control, trigger and wake-up, without eoi. */
inline irq_chip test_chip = {
	.name = "test",
	.startup = op_startup,
	.shutdown = op_shutdown,
	.enable = op_enable,
	.disable = op_disable,
	.ack = op_ack,
	.mask = op_mask,
	.unmask = op_unmask,
	.set_type = op_set_type,
	.set_wake = op_set_wake,
};
/* Start-up and masking with the slow-bus hooks. */
inline irq_chip bus_chip = {
	.name = "bus",
	.startup = op_startup,
	.shutdown = op_shutdown,
	.ack = op_ack,
	.mask = op_mask,
	.unmask = op_unmask,
	.bus_lock = op_bus_lock,
	.bus_sync_unlock = op_bus_sync_unlock,
};
inline irq_chip oneshot_safe_chip = {
	.name = "oneshot-safe",
	.ack = op_ack,
	.mask = op_mask,
	.unmask = op_unmask,
	.flags = IRQCHIP_ONESHOT_SAFE,
};
inline irq_chip no_wake_chip = {
	.name = "no-wake",
	.mask = op_mask,
	.unmask = op_unmask,
};
inline irq_chip skip_wake_chip = {
	.name = "skip-wake",
	.mask = op_mask,
	.unmask = op_unmask,
	.set_wake = op_set_wake,
	.flags = IRQCHIP_SKIP_SET_WAKE,
};

} // namespace irqchipt
