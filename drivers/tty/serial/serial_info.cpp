/*
 * A serial line's information: the serial ioctls (line settings, the
 * reconfiguration, modem waits and the transmitter state), the line
 * counters, the /proc/tty/driver report and the sysfs attributes of each
 * line's tty device.
 */
#include <qarno/bootmem.h>
#include <qarno/capability.h>
#include <qarno/cred.h>
#include <qarno/device.h>
#include <qarno/errno.h>
#include <qarno/fs.h>
#include <qarno/irq.h>
#include <qarno/irqflags.h>
#include <qarno/jiffies.h>
#include <qarno/kernel.h>
#include <qarno/printk.h>
#include <qarno/proc_fs.h>
#include <qarno/sched.h>
#include <qarno/seq_file.h>
#include <qarno/serial.h>
#include <qarno/serial_core.h>
#include <qarno/string.h>
#include <qarno/sysfs.h>
#include <qarno/uaccess.h>
#include <qarno/wait.h>
#include "serial_core_internal.h"

namespace {

using port_lock = guard<irqsave>;

/* Port mutex held. */
void uart_get_info(tty_port *port, serial_struct *retinfo)
{
	uart_state *state = container_of(port, uart_state, port);
	uart_port *uport = state->uart_port;
	memset(retinfo, 0, sizeof(*retinfo));
	if (!uport)
		return;
	retinfo->type = (int)uport->type;
	retinfo->line = (int)uport->line;
	retinfo->port = (unsigned int)uport->iobase;
	retinfo->irq = (int)uport->irq;
	retinfo->flags = (int)uport->flags;
	retinfo->xmit_fifo_size = (int)uport->fifosize;
	retinfo->baud_base = (int)(uport->uartclk / 16);
	retinfo->close_delay = (u16)(jiffies_to_msecs(port->close_delay) / 10);
	retinfo->closing_wait = port->closing_wait == ASYNC_CLOSING_WAIT_NONE
					? (u16)ASYNC_CLOSING_WAIT_NONE
					: (u16)(jiffies_to_msecs(port->closing_wait) / 10);
	retinfo->custom_divisor = (int)uport->custom_divisor;
	retinfo->hub6 = uport->hub6;
	retinfo->io_type = uport->iotype;
	retinfo->iomem_reg_shift = uport->regshift;
	retinfo->iomem_base = (u32)uport->mapbase;
}

int uart_get_info_user(tty_port *port, serial_struct *retinfo)
{
	serial_struct tmp;
	mutex_lock(&port->mutex);
	uart_get_info(port, &tmp);
	mutex_unlock(&port->mutex);
	return user_write_block(retinfo, &tmp, sizeof(tmp)) ? -EFAULT : 0;
}

/* Port mutex held. */
int uart_set_info(tty_struct *tty, tty_port *port, uart_state *state, serial_struct *new_info)
{
	uart_port *uport = state->uart_port;
	unsigned long new_port = new_info->port;
	unsigned int change_irq = 0, change_port = 0, close_delay, closing_wait;
	int retval = 0;

	close_delay = msecs_to_jiffies(new_info->close_delay * 10);
	closing_wait = new_info->closing_wait == ASYNC_CLOSING_WAIT_NONE ? ASYNC_CLOSING_WAIT_NONE
									  : msecs_to_jiffies(new_info->closing_wait * 10);

	if (!(uport->flags & UART_F_FIXED_PORT)) {
		change_irq = (unsigned int)new_info->irq != uport->irq;
		change_port = new_port != uport->iobase || (unsigned long)new_info->iomem_base != uport->mapbase ||
			      new_info->hub6 != uport->hub6 || new_info->io_type != uport->iotype ||
			      new_info->iomem_reg_shift != uport->regshift || (unsigned int)new_info->type != uport->type;
	}

	unsigned long old_flags = uport->flags;
	unsigned long new_flags = (unsigned long)(unsigned int)new_info->flags;
	unsigned int old_custom_divisor = uport->custom_divisor;

	if (!capable(CAP_SYS_ADMIN)) {
		if (change_irq || change_port || (unsigned int)new_info->baud_base != uport->uartclk / 16 ||
		    close_delay != port->close_delay || closing_wait != port->closing_wait ||
		    (new_info->xmit_fifo_size && (unsigned int)new_info->xmit_fifo_size != uport->fifosize) ||
		    ((new_flags ^ old_flags) & ~UART_F_USR_MASK))
			return -EPERM;
		uport->flags = (uport->flags & ~UART_F_USR_MASK) | (new_flags & UART_F_USR_MASK);
		uport->custom_divisor = (unsigned int)new_info->custom_divisor;
		goto check_and_exit;
	}

	if (uport->ops->verify_port)
		retval = uport->ops->verify_port(uport, new_info);
	if (new_info->irq < 0 || (unsigned int)new_info->irq >= nr_irqs || new_info->baud_base < 9600)
		retval = -EINVAL;
	if (retval)
		return retval;

	if (change_port || change_irq) {
		if (port->count + port->blocked_open > 1)
			return -EBUSY;
		uart_shutdown(tty, state);
	}

	if (change_port) {
		unsigned long old_iobase = uport->iobase, old_mapbase = uport->mapbase;
		unsigned int old_type = uport->type, old_hub6 = uport->hub6, old_iotype = uport->iotype,
			     old_shift = uport->regshift;

		if (old_type != 0)
			uport->ops->release_port(uport);
		uport->iobase = new_port;
		uport->type = (unsigned int)new_info->type;
		uport->hub6 = (u8)new_info->hub6;
		uport->iotype = new_info->io_type;
		uport->regshift = (u8)new_info->iomem_reg_shift;
		uport->mapbase = new_info->iomem_base;

		if (uport->type != 0 && uport->ops->request_port(uport) != 0) {
			if (old_type != 0) {
				uport->iobase = old_iobase;
				uport->type = old_type;
				uport->hub6 = (u8)old_hub6;
				uport->iotype = (u8)old_iotype;
				uport->regshift = (u8)old_shift;
				uport->mapbase = old_mapbase;
				if (uport->ops->request_port(uport) != 0)
					uport->type = 0;
			} else {
				uport->type = 0;
			}
			return -EBUSY;
		}
	}

	if (change_irq)
		uport->irq = (unsigned int)new_info->irq;
	if (!(uport->flags & UART_F_FIXED_PORT))
		uport->uartclk = (unsigned int)new_info->baud_base * 16;
	uport->flags = (uport->flags & ~UART_F_CHANGE_MASK) | (new_flags & UART_F_CHANGE_MASK);
	uport->custom_divisor = (unsigned int)new_info->custom_divisor;
	port->close_delay = close_delay;
	port->closing_wait = closing_wait;
	if (new_info->xmit_fifo_size)
		uport->fifosize = (unsigned int)new_info->xmit_fifo_size;
	port->low_latency = (uport->flags & UART_F_LOW_LATENCY) ? 1 : 0;

check_and_exit:
	if (uport->type == 0)
		return 0;
	if (port->flags & ASYNC_INITIALIZED) {
		if (((old_flags ^ uport->flags) & UART_F_SPD_MASK) || old_custom_divisor != uport->custom_divisor) {
			if (uport->flags & UART_F_SPD_MASK) {
				char buf[64];
				printk(KERN_NOTICE "%s sets custom speed on %s. This is deprecated.\n", current->comm,
				       tty_name(port->tty, buf));
			}
			uart_change_speed(tty, state, nullptr);
		}
		return 0;
	}
	return uart_startup(tty, state, 1);
}

int uart_set_info_user(tty_struct *tty, uart_state *state, serial_struct *newinfo)
{
	serial_struct new_serial;
	if (user_read_block(&new_serial, newinfo, sizeof(new_serial)))
		return -EFAULT;
	tty_port *port = &state->port;
	mutex_lock(&port->mutex);
	int retval = uart_set_info(tty, port, state, &new_serial);
	mutex_unlock(&port->mutex);
	return retval;
}

int uart_get_lsr_info(tty_struct *, uart_state *state, unsigned int *value)
{
	uart_port *uport = state->uart_port;
	unsigned int result = uport->ops->tx_empty(uport);
	/* Bytes waiting in the ring or a flow character still count as not sent. */
	if (uport->x_char || (uart_circ_chars_pending(&state->xmit) > 0 && !uart_tx_stopped(uport)))
		result &= ~TIOCSER_TEMT;
	return user_write_value(result, value);
}

int uart_do_autoconfig(tty_struct *tty, uart_state *state)
{
	tty_port *port = &state->port;
	uart_port *uport = state->uart_port;
	if (!capable(CAP_SYS_ADMIN))
		return -EPERM;
	if (mutex_lock_interruptible(&port->mutex))
		return -ERESTARTSYS;

	int ret = -EBUSY;
	if (port->count + port->blocked_open == 1) {
		uart_shutdown(tty, state);
		if (uport->type != 0)
			uport->ops->release_port(uport);
		int flags = UART_CONFIG_TYPE;
		if (uport->flags & UART_F_AUTO_IRQ)
			flags |= UART_CONFIG_IRQ;
		uport->ops->config_port(uport, flags);
		ret = uart_startup(tty, state, 1);
	}
	mutex_unlock(&port->mutex);
	return ret;
}

void uart_icount_snapshot(uart_port *uport, uart_icount *out)
{
	port_lock g;
	*out = uport->icount;
}

int uart_wait_modem_status(uart_state *state, unsigned long arg)
{
	uart_port *uport = state->uart_port;
	tty_port *port = &state->port;
	uart_icount prev, now;

	{
		port_lock g;
		prev = uport->icount;
		uport->ops->enable_ms(uport);
	}
	DEFINE_WAIT(wait);
	int ret;
	for (;;) {
		prepare_to_wait(&port->delta_msr_wait, &wait, TASK_INTERRUPTIBLE);
		uart_icount_snapshot(uport, &now);
		if (((arg & TIOCM_RNG) && now.rng != prev.rng) || ((arg & TIOCM_DSR) && now.dsr != prev.dsr) ||
		    ((arg & TIOCM_CD) && now.dcd != prev.dcd) || ((arg & TIOCM_CTS) && now.cts != prev.cts)) {
			ret = 0;
			break;
		}
		schedule();
		if (signal_pending(current)) {
			ret = -ERESTARTSYS;
			break;
		}
		prev = now;
	}
	finish_wait(&port->delta_msr_wait, &wait);
	return ret;
}

} // namespace

int uart_get_icount(tty_struct *tty, serial_icounter_struct *icount)
{
	uart_state *state = (uart_state *)tty->driver_data;
	uart_icount cnow;
	uart_icount_snapshot(state->uart_port, &cnow);
	icount->cts = (int)cnow.cts;
	icount->dsr = (int)cnow.dsr;
	icount->rng = (int)cnow.rng;
	icount->dcd = (int)cnow.dcd;
	icount->rx = (int)cnow.rx;
	icount->tx = (int)cnow.tx;
	icount->frame = (int)cnow.frame;
	icount->overrun = (int)cnow.overrun;
	icount->parity = (int)cnow.parity;
	icount->brk = (int)cnow.brk;
	icount->buf_overrun = (int)cnow.buf_overrun;
	return 0;
}

int uart_ioctl(tty_struct *tty, unsigned int cmd, unsigned long arg)
{
	uart_state *state = (uart_state *)tty->driver_data;
	tty_port *port = &state->port;
	void *uarg = (void *)arg;
	int ret = -ENOIOCTLCMD;

	/* These need no hardware. */
	switch (cmd) {
	case TIOCGSERIAL: ret = uart_get_info_user(port, (serial_struct *)uarg); break;
	case TIOCSSERIAL: ret = uart_set_info_user(tty, state, (serial_struct *)uarg); break;
	case TIOCSERCONFIG: ret = uart_do_autoconfig(tty, state); break;
	case TIOCSERGWILD:
	case TIOCSERSWILD: ret = 0; break;
	}
	if (ret != -ENOIOCTLCMD)
		return ret;

	if (test_bit(TTY_IO_ERROR, &tty->flags))
		return -EIO;
	if (cmd == TIOCMIWAIT)
		return uart_wait_modem_status(state, arg);

	mutex_lock(&port->mutex);
	if (test_bit(TTY_IO_ERROR, &tty->flags)) {
		ret = -EIO;
	} else if (cmd == TIOCSERGETLSR) {
		ret = uart_get_lsr_info(tty, state, (unsigned int *)uarg);
	} else {
		uart_port *uport = state->uart_port;
		if (uport->ops->ioctl)
			ret = uport->ops->ioctl(uport, cmd, arg);
	}
	mutex_unlock(&port->mutex);
	return ret;
}

namespace {

void uart_line_info(seq_file *m, uart_driver *drv, int i)
{
	uart_state *state = drv->state + i;
	tty_port *port = &state->port;
	uart_port *uport = state->uart_port;
	if (!uport)
		return;

	const char *type = uport->ops->type ? uport->ops->type(uport) : nullptr;
	seq_printf(m, "%d: uart:%s %s%08llX irq:%d", (int)uport->line, type ? type : "unknown",
		   uport->iotype >= UPIO_MEM ? "mmio:0x" : "port:",
		   uport->iotype >= UPIO_MEM ? (unsigned long long)uport->mapbase : (unsigned long long)uport->iobase,
		   (int)uport->irq);
	if (uport->type == 0) {
		seq_putc(m, '\n');
		return;
	}

	if (capable(CAP_SYS_ADMIN)) {
		mutex_lock(&port->mutex);
		unsigned int pm_state = state->pm_state;
		if (pm_state != UART_PM_STATE_ON)
			uart_change_pm(state, UART_PM_STATE_ON);
		unsigned int status;
		{
			port_lock g;
			status = uport->ops->get_mctrl(uport);
		}
		if (pm_state != UART_PM_STATE_ON)
			uart_change_pm(state, pm_state);
		mutex_unlock(&port->mutex);

		seq_printf(m, " tx:%d rx:%d", (int)uport->icount.tx, (int)uport->icount.rx);
		if (uport->icount.frame)
			seq_printf(m, " fe:%d", (int)uport->icount.frame);
		if (uport->icount.parity)
			seq_printf(m, " pe:%d", (int)uport->icount.parity);
		if (uport->icount.brk)
			seq_printf(m, " brk:%d", (int)uport->icount.brk);
		if (uport->icount.overrun)
			seq_printf(m, " oe:%d", (int)uport->icount.overrun);

		char stat_buf[32];
		stat_buf[0] = 0;
		stat_buf[1] = 0;
		struct {
			unsigned int bit;
			bool from_mctrl;
			const char *text;
		} const lines[] = {
			{ TIOCM_RTS, true, "|RTS" }, { TIOCM_CTS, false, "|CTS" }, { TIOCM_DTR, true, "|DTR" },
			{ TIOCM_DSR, false, "|DSR" }, { TIOCM_CAR, false, "|CD" },  { TIOCM_RNG, false, "|RI" },
		};
		for (const auto &l : lines)
			if ((l.from_mctrl ? uport->mctrl : status) & l.bit)
				strlcat(stat_buf, l.text, sizeof(stat_buf) - 2);
		if (stat_buf[0])
			stat_buf[0] = ' ';
		seq_puts(m, stat_buf);
	}
	seq_putc(m, '\n');
}

} // namespace

int uart_proc_show(seq_file *m, void *)
{
	uart_driver *drv = (uart_driver *)m->private_data;
	seq_printf(m, "serinfo:1.0 driver%s%s revision:%s\n", "", "", "");
	for (int i = 0; i < drv->nr; i++)
		uart_line_info(m, drv, i);
	return 0;
}

namespace {

int uart_proc_open(inode *inode, file *file)
{
	tty_driver *tty_drv = (tty_driver *)PDE(inode)->data;
	return single_open(file, uart_proc_show, tty_drv->driver_state);
}

/* Sysfs attributes: each from a fresh serial_struct. */
void attr_info(device *dev, serial_struct *info)
{
	tty_port *port = (tty_port *)dev_get_drvdata(dev);
	mutex_lock(&port->mutex);
	uart_get_info(port, info);
	mutex_unlock(&port->mutex);
}

#define UART_ATTR(name, expr, fmt)                                                     \
	ssize_t uart_get_attr_##name(device *dev, device_attribute *, char *buf)       \
	{                                                                              \
		serial_struct tmp;                                                     \
		attr_info(dev, &tmp);                                                  \
		return snprintf(buf, PAGE_SIZE, fmt, expr);                            \
	}                                                                              \
	device_attribute dev_attr_##name = __ATTR(name, 0440, uart_get_attr_##name, nullptr);

UART_ATTR(type, tmp.type, "%d\n")
UART_ATTR(line, tmp.line, "%d\n")
UART_ATTR(port, (unsigned long)tmp.port, "0x%lX\n")
UART_ATTR(irq, tmp.irq, "%d\n")
UART_ATTR(flags, (unsigned int)tmp.flags, "0x%X\n")
UART_ATTR(xmit_fifo_size, tmp.xmit_fifo_size, "%d\n")
UART_ATTR(uartclk, tmp.baud_base * 16, "%d\n")
UART_ATTR(close_delay, (int)tmp.close_delay, "%d\n")
UART_ATTR(closing_wait, (int)tmp.closing_wait, "%d\n")
UART_ATTR(custom_divisor, tmp.custom_divisor, "%d\n")
UART_ATTR(io_type, (int)tmp.io_type, "%d\n")
UART_ATTR(iomem_base, (unsigned long)tmp.iomem_base, "0x%lX\n")
UART_ATTR(iomem_reg_shift, (int)tmp.iomem_reg_shift, "%d\n")

attribute *tty_dev_attrs[] = {
	&dev_attr_type.attr,         &dev_attr_line.attr,        &dev_attr_port.attr,
	&dev_attr_irq.attr,          &dev_attr_flags.attr,       &dev_attr_xmit_fifo_size.attr,
	&dev_attr_uartclk.attr,      &dev_attr_close_delay.attr, &dev_attr_closing_wait.attr,
	&dev_attr_custom_divisor.attr, &dev_attr_io_type.attr,   &dev_attr_iomem_base.attr,
	&dev_attr_iomem_reg_shift.attr, nullptr,
};

const attribute_group tty_dev_attr_group = { .attrs = tty_dev_attrs };

} // namespace

constinit const file_operations uart_proc_fops = [] {
	file_operations f = {};
	f.open = uart_proc_open;
	f.read = seq_read;
	f.llseek = seq_lseek;
	f.release = single_release;
	return f;
}();

const attribute_group *uart_dev_attr_groups[] = { &tty_dev_attr_group, nullptr };
