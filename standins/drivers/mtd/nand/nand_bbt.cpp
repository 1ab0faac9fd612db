/* The bad-block table until the real one exists: no table is built, none is kept. */
#include <qarno/errno.h>
#include <qarno/mtd/nand.h>

int nand_default_bbt(mtd_info *) { return 0; }
int nand_scan_bbt(mtd_info *, bbt_descr *) { return 0; }
int nand_update_bbt(mtd_info *, u64) { return 0; }
int nand_isbad_bbt(mtd_info *, u64, int) { return 0; }
