/* Interrupt-line probing, until the interrupt layer has it. */
#include <qarno/interrupt.h>

/* Starts no probe: no line can be found. */
unsigned long probe_irq_on() { return 0; }
/* No line found by probing. */
int probe_irq_off(unsigned long) { return 0; }
