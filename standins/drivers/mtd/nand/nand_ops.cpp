/*
 * The NAND device operations and factory-marker hooks until the real ones
 * exist: nothing reaches the chip, every block reads as good.
 */
#include <qarno/errno.h>
#include <qarno/mtd/nand.h>

int nand_erase(mtd_info *, erase_info *) { return -EIO; }
int nand_erase_nand(mtd_info *, erase_info *, int) { return -EIO; }
int nand_read(mtd_info *, u64, size_t, size_t *retlen, u8 *) { *retlen = 0; return -EIO; }
int nand_write(mtd_info *, u64, size_t, size_t *retlen, const u8 *) { *retlen = 0; return -EIO; }
int panic_nand_write(mtd_info *, u64, size_t, size_t *retlen, const u8 *) { *retlen = 0; return -EIO; }
int nand_read_oob(mtd_info *, u64, mtd_oob_request *) { return -EIO; }
int nand_write_oob(mtd_info *, u64, mtd_oob_request *) { return -EIO; }
void nand_sync(mtd_info *) {}
int nand_suspend(mtd_info *) { return 0; }
void nand_resume(mtd_info *) {}
int nand_block_isbad(mtd_info *, u64) { return 0; }
int nand_block_markbad(mtd_info *, u64) { return -EIO; }
int nand_lock(mtd_info *, u64, u64) { return -EIO; }
int nand_unlock(mtd_info *, u64, u64) { return -EIO; }
int nand_block_bad(mtd_info *, u64, int) { return 0; }
int nand_default_block_markbad(mtd_info *, u64) { return -EIO; }
