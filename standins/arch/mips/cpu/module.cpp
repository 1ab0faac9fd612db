/* The processor layer's module support, until modules exist: no module has a bus-error table. */
#include <asm/traps.h>

const extable_entry *search_module_dbetables(unsigned long) { return nullptr; }
