/*
 * The layer's conversation with the chip: the default data accessors, the
 * commands with their address cycles, the waits for ready and for status,
 * erase sequences, page program and the ONFI feature commands. Callers
 * own the chip for the whole sequence.
 */
#include <asm/io.h>
#include <asm/processor.h>
#include <qarno/bug.h>
#include <qarno/delay.h>
#include <qarno/errno.h>
#include <qarno/hardirq.h>
#include <qarno/init.h>
#include <qarno/jiffies.h>
#include <qarno/leds.h>
#include <qarno/mtd/nand.h>
#include <qarno/printk.h>
#include <qarno/sched/core.h>
#include <qarno/string.h>

led_trigger *nand_led_trigger;

u8 nand_read_byte(mtd_info *mtd) { return __raw_readb(mtd_to_nand(mtd)->read_reg); }
u8 nand_read_byte16(mtd_info *mtd) { return u8(__raw_readw(mtd_to_nand(mtd)->read_reg)); }
u16 nand_read_word(mtd_info *mtd) { return __raw_readw(mtd_to_nand(mtd)->read_reg); }

void nand_write_buf(mtd_info *mtd, const u8 *buf, int len)
{
	nand_chip *chip = mtd_to_nand(mtd);
	for (int i = 0; i < len; i++)
		__raw_writeb(buf[i], chip->write_reg);
}

void nand_read_buf(mtd_info *mtd, u8 *buf, int len)
{
	nand_chip *chip = mtd_to_nand(mtd);
	for (int i = 0; i < len; i++)
		buf[i] = __raw_readb(chip->read_reg);
}

void nand_write_buf16(mtd_info *mtd, const u8 *buf, int len)
{
	nand_chip *chip = mtd_to_nand(mtd);
	for (int i = 0; i < len / 2; i++) {
		u16 w;
		memcpy(&w, buf + 2 * i, 2);
		__raw_writew(w, chip->write_reg);
	}
}

void nand_read_buf16(mtd_info *mtd, u8 *buf, int len)
{
	nand_chip *chip = mtd_to_nand(mtd);
	for (int i = 0; i < len / 2; i++) {
		u16 w = __raw_readw(chip->read_reg);
		memcpy(buf + 2 * i, &w, 2);
	}
}

/* One chip only: a driver with more supplies its own. */
void nand_select_chip(mtd_info *mtd, int chipnr)
{
	if (chipnr == -1)
		mtd_to_nand(mtd)->hw_control(mtd, NAND_CMD_NONE, NAND_CTRL_CHANGE);
}

namespace {

bool bus16(const nand_chip *chip) { return chip->options & NAND_OPT_BUS16; }

/* Interrupts off or an oops being told: no sleeping, no clock. */
bool must_busy_poll() { return in_interrupt() || oops_in_progress; }

/*
 * After a reset without a ready line: the status command, then status
 * reads until the ready bit shows. A chip that never shows it is left
 * after about 20 ms with the status command latched, so the caller's
 * next status read finds it still busy.
 */
void reset_wait_status(mtd_info *mtd, nand_chip *chip)
{
	udelay(chip->command_delay);
	chip->hw_control(mtd, NAND_CMD_STATUS, NAND_CTRL_CMD);
	chip->hw_control(mtd, NAND_CMD_NONE, NAND_CTRL_END);
	for (int i = 0; i < 20; i++) {
		if (chip->read_byte(mtd) & NAND_STATUS_READY)
			return;
		mdelay(1);
	}
}

void wait_after_command(mtd_info *mtd, nand_chip *chip)
{
	if (!chip->is_ready) {
		udelay(chip->command_delay);
		return;
	}
	ndelay(100);
	nand_wait_ready(mtd);
}

bool chip_ready(mtd_info *mtd, nand_chip *chip)
{
	return chip->is_ready ? chip->is_ready(mtd) : chip->read_byte(mtd) & NAND_STATUS_READY;
}

/*
 * The address cycles: the column (in words on a 16-bit bus) in col_bytes
 * bytes, then the page in two bytes, or three on chips larger than
 * wide_above. -1 leaves a part out.
 */
void send_address(mtd_info *mtd, nand_chip *chip, int column, int col_bytes, int page, u64 wide_above)
{
	unsigned ctrl = NAND_CTRL_ADDR_FIRST;
	if (column != -1) {
		if (bus16(chip))
			column >>= 1;
		for (int i = 0; i < col_bytes; i++) {
			chip->hw_control(mtd, column >> (8 * i) & 0xff, ctrl);
			ctrl = NAND_CTRL_ADDR;
		}
	}
	if (page != -1) {
		chip->hw_control(mtd, page & 0xff, ctrl);
		chip->hw_control(mtd, page >> 8 & 0xff, NAND_CTRL_ADDR);
		if (chip->chip_size > wide_above)
			chip->hw_control(mtd, page >> 16 & 0xff, NAND_CTRL_ADDR);
	}
}

} // namespace

void nand_command(mtd_info *mtd, unsigned command, int column, int page)
{
	nand_chip *chip = mtd_to_nand(mtd);
	unsigned ctrl = NAND_CTRL_CMD;

	/* Small pages: the program's column is relative to the area the read pointer names. */
	if (command == NAND_CMD_SEQIN) {
		unsigned readcmd;
		if (column >= int(mtd->writesize)) {
			column -= mtd->writesize;
			readcmd = NAND_CMD_READOOB;
		} else if (column < 256) {
			readcmd = NAND_CMD_READ0;
		} else {
			column -= 256;
			readcmd = NAND_CMD_READ1;
		}
		chip->hw_control(mtd, int(readcmd), NAND_CTRL_CMD);
		ctrl = NAND_CTRL_CMD_NEXT;
	}
	chip->hw_control(mtd, int(command), ctrl);

	send_address(mtd, chip, column, 1, page, 32u << 20);
	chip->hw_control(mtd, NAND_CMD_NONE, NAND_CTRL_END);

	switch (command) {
	case NAND_CMD_PAGEPROG:
	case NAND_CMD_ERASE1:
	case NAND_CMD_ERASE2:
	case NAND_CMD_SEQIN:
	case NAND_CMD_STATUS:
		return;
	case NAND_CMD_RESET:
		if (chip->is_ready)
			break;
		reset_wait_status(mtd, chip);
		return;
	default:
		break;
	}
	wait_after_command(mtd, chip);
}

void nand_command_lp(mtd_info *mtd, unsigned command, int column, int page)
{
	nand_chip *chip = mtd_to_nand(mtd);

	/* Large pages have no OOB pointer: the OOB area is a column past the data. */
	if (command == NAND_CMD_READOOB) {
		column += mtd->writesize;
		command = NAND_CMD_READ0;
	}
	chip->hw_control(mtd, int(command & 0xff), NAND_CTRL_CMD);

	send_address(mtd, chip, column, 2, page, 128u << 20);
	chip->hw_control(mtd, NAND_CMD_NONE, NAND_CTRL_END);

	switch (command) {
	case NAND_CMD_CACHEDPROG:
	case NAND_CMD_PAGEPROG:
	case NAND_CMD_ERASE1:
	case NAND_CMD_ERASE2:
	case NAND_CMD_SEQIN:
	case NAND_CMD_RNDIN:
	case NAND_CMD_STATUS:
	case NAND_CMD_DEPLETE1:
		return;
	case NAND_CMD_STATUS_ERROR:
	case NAND_CMD_STATUS_ERROR0:
	case NAND_CMD_STATUS_ERROR1:
	case NAND_CMD_STATUS_ERROR2:
	case NAND_CMD_STATUS_ERROR3:
		udelay(chip->command_delay);
		return;
	case NAND_CMD_RESET:
		if (chip->is_ready)
			break;
		reset_wait_status(mtd, chip);
		return;
	case NAND_CMD_RNDOUT:
		chip->hw_control(mtd, NAND_CMD_RNDOUTSTART, NAND_CTRL_CMD);
		chip->hw_control(mtd, NAND_CMD_NONE, NAND_CTRL_END);
		return;
	case NAND_CMD_READ0:
		chip->hw_control(mtd, NAND_CMD_READSTART, NAND_CTRL_CMD);
		chip->hw_control(mtd, NAND_CMD_NONE, NAND_CTRL_END);
		break;
	default:
		break;
	}
	wait_after_command(mtd, chip);
}

/* A timeout is not told here: the caller's next status read finds the chip busy. */
void nand_wait_ready(mtd_info *mtd)
{
	nand_chip *chip = mtd_to_nand(mtd);
	if (must_busy_poll()) {
		for (int i = 0; i < 400; i++) {
			if (chip->is_ready(mtd))
				return;
			mdelay(1);
		}
		return;
	}
	led_trigger_event(nand_led_trigger, LED_FULL);
	unsigned long deadline = jiffies + msecs_to_jiffies(20);
	do {
		if (chip->is_ready(mtd))
			break;
		cpu_relax();
	} while (time_before(jiffies, deadline));
	led_trigger_event(nand_led_trigger, LED_OFF);
}

int nand_wait(mtd_info *mtd, nand_chip *chip)
{
	unsigned ms = chip->state == CHIP_ERASING ? 400 : 20;
	led_trigger_event(nand_led_trigger, LED_FULL);
	ndelay(100);
	if (chip->state == CHIP_ERASING && (chip->options & NAND_OPT_AND_CHIP))
		chip->command(mtd, NAND_CMD_STATUS_MULTI, -1, -1);
	else
		chip->command(mtd, NAND_CMD_STATUS, -1, -1);

	if (must_busy_poll()) {
		for (unsigned i = 0; i < ms; i++) {
			if (chip_ready(mtd, chip))
				break;
			mdelay(1);
		}
	} else {
		unsigned long deadline = jiffies + msecs_to_jiffies(ms);
		while (time_before(jiffies, deadline)) {
			if (chip_ready(mtd, chip))
				break;
			_cond_resched();
			cpu_relax();
		}
	}
	led_trigger_event(nand_led_trigger, LED_OFF);

	int status = chip->read_byte(mtd);
	WARN_ON(!(status & NAND_STATUS_READY));
	return status;
}

int nand_check_wp(mtd_info *mtd)
{
	nand_chip *chip = mtd_to_nand(mtd);
	if (chip->options & NAND_OPT_BROKEN_XD)
		return 0;
	chip->command(mtd, NAND_CMD_STATUS, -1, -1);
	return chip->read_byte(mtd) & NAND_STATUS_WP ? 0 : 1;
}

void single_erase_cmd(mtd_info *mtd, int page)
{
	nand_chip *chip = mtd_to_nand(mtd);
	chip->command(mtd, NAND_CMD_ERASE1, -1, page);
	chip->command(mtd, NAND_CMD_ERASE2, -1, -1);
}

void multi_erase_cmd(mtd_info *mtd, int page)
{
	nand_chip *chip = mtd_to_nand(mtd);
	for (int i = 0; i < 4; i++)
		chip->command(mtd, NAND_CMD_ERASE1, -1, page + i);
	chip->command(mtd, NAND_CMD_ERASE2, -1, -1);
}

/* The cached flag is taken and not used: every page is programmed with the plain confirm. */
int nand_write_page(mtd_info *mtd, nand_chip *chip, const u8 *buf, int oob_required, int page, int, int raw)
{
	chip->command(mtd, NAND_CMD_SEQIN, 0x00, page);
	int status = raw ? chip->ecc.write_page_raw(mtd, chip, buf, oob_required)
			 : chip->ecc.write_page(mtd, chip, buf, oob_required);
	if (status < 0)
		return status;
	chip->command(mtd, NAND_CMD_PAGEPROG, -1, -1);
	status = chip->wait(mtd, chip);
	if ((status & NAND_STATUS_FAIL) && chip->error_status)
		status = chip->error_status(mtd, chip, CHIP_WRITING, status, page);
	return status & NAND_STATUS_FAIL ? -EIO : 0;
}

int nand_onfi_set_features(mtd_info *mtd, nand_chip *chip, int addr, u8 *param)
{
	if (!chip->onfi_version)
		return -EINVAL;
	chip->command(mtd, NAND_CMD_SET_FEATURES, addr, -1);
	chip->write_buf(mtd, param, 4);
	int status = chip->wait(mtd, chip);
	return status & NAND_STATUS_FAIL ? -EIO : 0;
}

int nand_onfi_get_features(mtd_info *mtd, nand_chip *chip, int addr, u8 *param)
{
	if (!chip->onfi_version)
		return -EINVAL;
	memset(param, 0, 4);
	chip->command(mtd, NAND_CMD_GET_FEATURES, addr, -1);
	chip->read_buf(mtd, param, 4);
	return 0;
}

namespace {

int nand_base_init()
{
	led_trigger_register_simple("nand-disk", &nand_led_trigger);
	return 0;
}

} // namespace

device_initcall(nand_base_init, 530);
