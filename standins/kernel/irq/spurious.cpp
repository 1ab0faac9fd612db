/*
 * Spurious-interrupt detection and resend, until they exist: a handler's
 * result is not looked at and nothing is resent. One processor: a poll in
 * progress is never waited for.
 */
#include <qarno/irq.h>
#include "../../../kernel/irq/internals.h"

constinit bool noirqdebug;
void note_interrupt(unsigned, irq_desc *, irqreturn_t) {}
void check_irq_resend(irq_desc *, unsigned) {}
bool irq_wait_for_poll(irq_desc *) { return false; }
