/*
 * Stand-ins for the serial and terminal services that later work provides
 * (see the README's list of what the system does not do yet).
 */
#include <qarno/console.h>
#include <qarno/errno.h>
#include <qarno/serial_core.h>
#include "standins.h"

/* No 8250 lines exist yet, so none shares the early console's port. */
int serial8250_find_port(uart_port *) { return -ENODEV; }

/* No console device in sysfs yet: nobody polls its attribute. */
void console_sysfs_notify() {}
