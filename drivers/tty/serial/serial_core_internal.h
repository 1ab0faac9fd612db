/* The serial core's routines shared between its files. */
#pragma once

#include <qarno/serial_core.h>

struct attribute_group;
struct file_operations;
struct seq_file;

/* Sets or clears modem lines in mctrl, writing the UART only on a change. */
void uart_update_mctrl(uart_port *port, unsigned int set, unsigned int clear);
inline void uart_set_mctrl(uart_port *port, unsigned int set) { uart_update_mctrl(port, set, 0); }
inline void uart_clear_mctrl(uart_port *port, unsigned int clear) { uart_update_mctrl(port, 0, clear); }
void uart_change_pm(uart_state *state, unsigned int pm_state);

/*
 * Starts a line (port mutex held): 0 when started or when there is no
 * usable UART (the tty's I/O-error flag then stays set), else -errno.
 */
int uart_startup(tty_struct *tty, uart_state *state, int init_hw);
void uart_shutdown(tty_struct *tty, uart_state *state);
void uart_change_speed(tty_struct *tty, uart_state *state, ktermios *old);
/* The speed code of a console rate: the highest table rate not above baud, else 38400. */
unsigned int uart_console_baud_code(int baud);

int uart_ioctl(tty_struct *tty, unsigned int cmd, unsigned long arg);
int uart_get_icount(tty_struct *tty, serial_icounter_struct *icount);
extern const attribute_group *uart_dev_attr_groups[];
extern const file_operations uart_proc_fops;
/* The /proc/tty/driver report of the driver in m's private data. */
int uart_proc_show(seq_file *m, void *v);
