/*
 * The library's operation tables and their inheritance. A driver's table
 * names a parent in inherits; when the host starts, every empty slot takes
 * the nearest ancestor's entry, a slot holding an error-encoded pointer is
 * cleared (the driver's way to refuse an inherited operation), and
 * inherits is cleared so that a second pass changes nothing.
 */
#include <qarno/errno.h>
#include <qarno/export.h>
#include <qarno/guard.h>
#include <qarno/libata.h>
#include <qarno/mutex.h>

const ata_port_operations ata_base_port_ops = {
	.prereset = ata_std_prereset,
	.postreset = ata_std_postreset,
	.error_handler = ata_std_error_handler,
	.sched_eh = ata_std_sched_eh,
	.end_eh = ata_std_end_eh,
};
EXPORT_SYMBOL(ata_base_port_ops);

const ata_port_operations sata_port_ops = {
	.qc_defer = ata_std_qc_defer,
	.hardreset = sata_std_hardreset,
	.inherits = &ata_base_port_ops,
};
EXPORT_SYMBOL(sata_port_ops);

const ata_port_operations sata_pmp_port_ops = {
	.pmp_prereset = ata_std_prereset,
	.pmp_hardreset = sata_std_hardreset,
	.pmp_postreset = ata_std_postreset,
	.error_handler = sata_pmp_error_handler,
	.inherits = &sata_port_ops,
};
EXPORT_SYMBOL(sata_pmp_port_ops);

/* Writable, like a driver's table: finalising it is a no-op, as it inherits nothing. */
ata_port_operations ata_dummy_port_ops = {
	.qc_prep = ata_noop_qc_prep,
	.qc_issue = ata_dummy_qc_issue,
	.error_handler = ata_dummy_error_handler,
	.sched_eh = ata_std_sched_eh,
	.end_eh = ata_std_end_eh,
};
EXPORT_SYMBOL(ata_dummy_port_ops);

const ata_port_info ata_dummy_port_info = {
	.port_ops = &ata_dummy_port_ops,
};
EXPORT_SYMBOL(ata_dummy_port_info);

void ata_noop_qc_prep(ata_queued_cmd *) {}
EXPORT_SYMBOL(ata_noop_qc_prep);

unsigned ata_dummy_qc_issue(ata_queued_cmd *) { return AC_ERR_SYSTEM; }
EXPORT_SYMBOL(ata_dummy_qc_issue);

void ata_dummy_error_handler(ata_port *) {}
EXPORT_SYMBOL(ata_dummy_error_handler);

/* The table seen as its slots, for the copy and the clearing. */
static void **ops_slots(ata_port_operations *ops) { return reinterpret_cast<void **>(ops); }
static void *const *ops_slots(const ata_port_operations *ops) { return reinterpret_cast<void *const *>(ops); }

void ata_finalize_port_ops(ata_port_operations *ops)
{
	static DEFINE_MUTEX(lock);

	if (!ops || !ops->inherits)
		return;
	guard<mutex_held> g(&lock);
	void **slot = ops_slots(ops);
	for (const ata_port_operations *cur = ops->inherits; cur; cur = cur->inherits) {
		void *const *from = ops_slots(cur);
		for (unsigned i = 0; i < ATA_PORT_OPS_SLOTS; i++)
			if (!slot[i])
				slot[i] = from[i];
	}
	for (unsigned i = 0; i < ATA_PORT_OPS_SLOTS; i++)
		if (IS_ERR(slot[i]))
			slot[i] = nullptr;
	ops->inherits = nullptr;
}
EXPORT_SYMBOL(ata_finalize_port_ops);
