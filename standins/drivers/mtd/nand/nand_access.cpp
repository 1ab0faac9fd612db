/* The two chip-access calls the device operations make before the chip access is built. */
#include <qarno/mtd/nand.h>

int nand_check_wp(mtd_info *mtd)
{
	nand_chip *chip = mtd_to_nand(mtd);
	if (chip->options & NAND_OPT_BROKEN_XD)
		return 0;
	chip->command(mtd, NAND_CMD_STATUS, -1, -1);
	return chip->read_byte(mtd) & NAND_STATUS_WP ? 0 : 1;
}

void nand_wait_ready(mtd_info *mtd)
{
	nand_chip *chip = mtd_to_nand(mtd);
	for (int i = 0; i < 400 && !chip->is_ready(mtd); i++)
		;
}
