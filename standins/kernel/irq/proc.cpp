/*
 * The interrupt files in /proc, until /proc exists: no /proc/irq
 * directory, /proc/irq/N directory or handler entry is made.
 */
#include <qarno/irq.h>
#include "../../../kernel/irq/internals.h"

void init_irq_proc() {}
void register_irq_proc(unsigned, irq_desc *) {}
void register_handler_proc(unsigned, irqaction *) {}
void unregister_handler_proc(unsigned, irqaction *) {}
