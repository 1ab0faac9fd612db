/*
 * The EEPROM model at start-up, for programs on the emulated board: with
 * "qarno_test.i2c_eeprom" among the firmware's arguments to the test
 * image, adapter 0 is the model, so /dev/i2c-0 reaches its chip at 0x50.
 */
#include <qarno/init.h>
#include <qarno/string.h>
#include <asm/bootinfo.h>
#include "tests/drivers/i2c/eeprom_model.h"

namespace {

i2ct::eeprom boot_eeprom;

int __init i2c_test_eeprom_up()
{
	if (!strstr(arcs_cmdline, "qarno_test.i2c_eeprom"))
		return 0;
	int nr = i2ct::eeprom_up(&boot_eeprom, 0);
	return nr < 0 ? nr : 0;
}

} // namespace

late_initcall(i2c_test_eeprom_up, 991);
