/*
 * Moving one page or one OOB area between chip and memory, for each ECC
 * mode: where the ECC bytes are computed, where they sit on the chip, and
 * how the read ones correct the data. A page read's result is the largest
 * number of bit flips corrected in any one step; uncorrectable steps only
 * count in the device's ECC statistics.
 */
#include <qarno/errno.h>
#include <qarno/kernel.h>
#include <qarno/mtd/nand.h>
#include <qarno/string.h>

namespace {

const u32 *eccpos(const nand_chip *chip) { return chip->ecc.layout->eccpos; }

/* Counts one step's correction into the device statistics; returns the new page maximum. */
unsigned count_step(mtd_info *mtd, int stat, unsigned max_bitflips)
{
	if (stat < 0) {
		mtd->ecc_stats.failed++;
		return max_bitflips;
	}
	mtd->ecc_stats.corrected += stat;
	return max(max_bitflips, unsigned(stat));
}

/* The read codes, from where the layout puts them. */
void gather_codes(nand_chip *chip)
{
	for (int j = 0; j < chip->ecc.total; j++)
		chip->bufs->ecccode[j] = chip->oob_buf[eccpos(chip)[j]];
}

void place_codes(nand_chip *chip)
{
	for (int j = 0; j < chip->ecc.total; j++)
		chip->oob_buf[eccpos(chip)[j]] = chip->bufs->ecccalc[j];
}

/* Corrects every step against the gathered and computed codes. */
int correct_steps(mtd_info *mtd, nand_chip *chip, u8 *buf)
{
	unsigned max_bitflips = 0;
	u8 *p = buf;
	for (int i = 0, k = 0; k < chip->ecc.steps; k++, i += chip->ecc.bytes, p += chip->ecc.size) {
		int stat = chip->ecc.correct(mtd, p, &chip->bufs->ecccode[i], &chip->bufs->ecccalc[i]);
		max_bitflips = count_step(mtd, stat, max_bitflips);
	}
	return int(max_bitflips);
}

/* Bytes of the OOB buffer after the syndrome chunks. */
int oob_rest(mtd_info *mtd, const nand_chip *chip, const u8 *oob) { return int(mtd->oobsize) - int(oob - chip->oob_buf); }

/*
 * A page in the syndrome layout, read or written: each step's data, then
 * its prepad, ECC bytes and postpad from the OOB buffer in turn, the rest
 * of the OOB area last. before(data) runs ahead of a step's data, code(data,
 * code) moves the step's ECC bytes (a written page's data is only read).
 */
template <typename Before, typename Code>
void syndrome_walk(mtd_info *mtd, nand_chip *chip, u8 *buf, bool write, Before before, Code code)
{
	const nand_ecc &ecc = chip->ecc;
	auto move = [&](u8 *p, int len) {
		if (write)
			chip->write_buf(mtd, p, len);
		else
			chip->read_buf(mtd, p, len);
	};
	u8 *oob = chip->oob_buf;
	for (int k = 0; k < ecc.steps; k++, buf += ecc.size) {
		before(buf);
		move(buf, ecc.size);
		if (ecc.prepad) {
			move(oob, ecc.prepad);
			oob += ecc.prepad;
		}
		code(buf, oob);
		oob += ecc.bytes;
		if (ecc.postpad) {
			move(oob, ecc.postpad);
			oob += ecc.postpad;
		}
	}
	if (int rest = oob_rest(mtd, chip, oob); rest > 0)
		move(oob, rest);
}

} // namespace

int nand_read_page_raw(mtd_info *mtd, nand_chip *chip, u8 *buf, int oob_required, int)
{
	chip->read_buf(mtd, buf, int(mtd->writesize));
	if (oob_required)
		chip->read_buf(mtd, chip->oob_buf, int(mtd->oobsize));
	return 0;
}

int nand_write_page_raw(mtd_info *mtd, nand_chip *chip, const u8 *buf, int oob_required)
{
	chip->write_buf(mtd, buf, int(mtd->writesize));
	if (oob_required)
		chip->write_buf(mtd, chip->oob_buf, int(mtd->oobsize));
	return 0;
}

int nand_read_page_raw_syndrome(mtd_info *mtd, nand_chip *chip, u8 *buf, int, int)
{
	syndrome_walk(mtd, chip, buf, false, [](u8 *) {}, [&](u8 *, u8 *code) { chip->read_buf(mtd, code, chip->ecc.bytes); });
	return 0;
}

int nand_write_page_raw_syndrome(mtd_info *mtd, nand_chip *chip, const u8 *buf, int)
{
	syndrome_walk(mtd, chip, const_cast<u8 *>(buf), true, [](u8 *) {},
		      [&](u8 *, u8 *code) { chip->write_buf(mtd, code, chip->ecc.bytes); });
	return 0;
}

int nand_read_page_swecc(mtd_info *mtd, nand_chip *chip, u8 *buf, int, int page)
{
	chip->ecc.read_page_raw(mtd, chip, buf, 1, page);
	u8 *p = buf;
	for (int i = 0, k = 0; k < chip->ecc.steps; k++, i += chip->ecc.bytes, p += chip->ecc.size)
		chip->ecc.calculate(mtd, p, &chip->bufs->ecccalc[i]);
	gather_codes(chip);
	return correct_steps(mtd, chip, buf);
}

int nand_write_page_swecc(mtd_info *mtd, nand_chip *chip, const u8 *buf, int)
{
	const u8 *p = buf;
	for (int i = 0, k = 0; k < chip->ecc.steps; k++, i += chip->ecc.bytes, p += chip->ecc.size)
		chip->ecc.calculate(mtd, p, &chip->bufs->ecccalc[i]);
	place_codes(chip);
	return chip->ecc.write_page_raw(mtd, chip, buf, 1);
}

int nand_read_subpage(mtd_info *mtd, nand_chip *chip, u32 data_offs, u32 readlen, u8 *bufpoi)
{
	const nand_ecc &ecc = chip->ecc;
	const u32 *pos = eccpos(chip);
	int start = int(data_offs / ecc.size);
	int end = int((data_offs + readlen - 1) / ecc.size);
	int steps = end - start + 1;
	int column = start * ecc.size;
	int index = start * ecc.bytes;
	int frag = steps * ecc.bytes;

	if (column)
		chip->command(mtd, NAND_CMD_RNDOUT, column, -1);
	u8 *p = bufpoi + column;
	chip->read_buf(mtd, p, steps * ecc.size);
	for (int i = 0; i < frag; i += ecc.bytes, p += ecc.size)
		ecc.calculate(mtd, p, &chip->bufs->ecccalc[i]);

	bool contiguous = true;
	for (int k = 0; k < frag - 1; k++)
		if (pos[index + k] + 1 != pos[index + k + 1]) {
			contiguous = false;
			break;
		}
	if (!contiguous) {
		chip->command(mtd, NAND_CMD_RNDOUT, int(mtd->writesize), -1);
		chip->read_buf(mtd, chip->oob_buf, int(mtd->oobsize));
	} else {
		/* A 16-bit bus moves whole words: widen the run to word bounds at both ends. */
		u32 w = chip->options & NAND_OPT_BUS16 ? 2 : 1;
		u32 first = pos[index], last_end = pos[index + frag - 1] + 1;
		u32 aligned_pos = first & ~(w - 1);
		int aligned_len = frag + (first & (w - 1) ? 1 : 0) + (last_end & (w - 1) ? 1 : 0);
		chip->command(mtd, NAND_CMD_RNDOUT, int(mtd->writesize + aligned_pos), -1);
		chip->read_buf(mtd, chip->oob_buf + aligned_pos, aligned_len);
	}
	for (int k = 0; k < frag; k++)
		chip->bufs->ecccode[k] = chip->oob_buf[pos[index + k]];

	unsigned max_bitflips = 0;
	p = bufpoi + column;
	for (int i = 0; i < frag; i += ecc.bytes, p += ecc.size) {
		int stat = ecc.correct(mtd, p, &chip->bufs->ecccode[i], &chip->bufs->ecccalc[i]);
		max_bitflips = count_step(mtd, stat, max_bitflips);
	}
	return int(max_bitflips);
}

int nand_read_page_hwecc(mtd_info *mtd, nand_chip *chip, u8 *buf, int, int)
{
	u8 *p = buf;
	for (int i = 0, k = 0; k < chip->ecc.steps; k++, i += chip->ecc.bytes, p += chip->ecc.size) {
		chip->ecc.hw_enable(mtd, NAND_ECC_READ);
		chip->read_buf(mtd, p, chip->ecc.size);
		chip->ecc.calculate(mtd, p, &chip->bufs->ecccalc[i]);
	}
	chip->read_buf(mtd, chip->oob_buf, int(mtd->oobsize));
	gather_codes(chip);
	return correct_steps(mtd, chip, buf);
}

int nand_write_page_hwecc(mtd_info *mtd, nand_chip *chip, const u8 *buf, int)
{
	const u8 *p = buf;
	for (int i = 0, k = 0; k < chip->ecc.steps; k++, i += chip->ecc.bytes, p += chip->ecc.size) {
		chip->ecc.hw_enable(mtd, NAND_ECC_WRITE);
		chip->write_buf(mtd, p, chip->ecc.size);
		chip->ecc.calculate(mtd, p, &chip->bufs->ecccalc[i]);
	}
	place_codes(chip);
	chip->write_buf(mtd, chip->oob_buf, int(mtd->oobsize));
	return 0;
}

/* For engines that must see the stored codes before the data they check. */
int nand_read_page_hwecc_oob_first(mtd_info *mtd, nand_chip *chip, u8 *buf, int, int page)
{
	chip->command(mtd, NAND_CMD_READOOB, 0, page);
	chip->read_buf(mtd, chip->oob_buf, int(mtd->oobsize));
	chip->command(mtd, NAND_CMD_READ0, 0, page);
	gather_codes(chip);

	unsigned max_bitflips = 0;
	u8 *p = buf;
	for (int i = 0, k = 0; k < chip->ecc.steps; k++, i += chip->ecc.bytes, p += chip->ecc.size) {
		chip->ecc.hw_enable(mtd, NAND_ECC_READ);
		chip->read_buf(mtd, p, chip->ecc.size);
		chip->ecc.calculate(mtd, p, &chip->bufs->ecccalc[i]);
		int stat = chip->ecc.correct(mtd, p, &chip->bufs->ecccode[i], nullptr);
		max_bitflips = count_step(mtd, stat, max_bitflips);
	}
	return int(max_bitflips);
}

int nand_read_page_syndrome(mtd_info *mtd, nand_chip *chip, u8 *buf, int, int)
{
	const nand_ecc &ecc = chip->ecc;
	unsigned max_bitflips = 0;
	syndrome_walk(
		mtd, chip, buf, false, [&](u8 *) { ecc.hw_enable(mtd, NAND_ECC_READ); },
		[&](u8 *data, u8 *code) {
			ecc.hw_enable(mtd, NAND_ECC_READSYN);
			chip->read_buf(mtd, code, ecc.bytes);
			max_bitflips = count_step(mtd, ecc.correct(mtd, data, code, nullptr), max_bitflips);
		});
	return int(max_bitflips);
}

int nand_write_page_syndrome(mtd_info *mtd, nand_chip *chip, const u8 *buf, int)
{
	const nand_ecc &ecc = chip->ecc;
	syndrome_walk(
		mtd, chip, const_cast<u8 *>(buf), true, [&](u8 *) { ecc.hw_enable(mtd, NAND_ECC_WRITE); },
		[&](u8 *data, u8 *code) {
			ecc.calculate(mtd, data, code);
			chip->write_buf(mtd, code, ecc.bytes);
		});
	return 0;
}

int nand_read_oob_std(mtd_info *mtd, nand_chip *chip, int page)
{
	chip->command(mtd, NAND_CMD_READOOB, 0, page);
	chip->read_buf(mtd, chip->oob_buf, int(mtd->oobsize));
	return 0;
}

int nand_write_oob_std(mtd_info *mtd, nand_chip *chip, int page)
{
	chip->command(mtd, NAND_CMD_SEQIN, int(mtd->writesize), page);
	chip->write_buf(mtd, chip->oob_buf, int(mtd->oobsize));
	chip->command(mtd, NAND_CMD_PAGEPROG, -1, -1);
	return chip->wait(mtd, chip) & NAND_STATUS_FAIL ? -EIO : 0;
}

int nand_read_oob_syndrome(mtd_info *mtd, nand_chip *chip, int page)
{
	const nand_ecc &ecc = chip->ecc;
	int chunk = ecc.bytes + ecc.prepad + ecc.postpad;
	int length = int(mtd->oobsize);
	u8 *oob = chip->oob_buf;

	chip->command(mtd, NAND_CMD_READ0, ecc.size, page);
	for (int i = 0; i < ecc.steps; i++) {
		if (i) {
			int pos = ecc.size + i * (ecc.size + chunk);
			if (mtd->writesize > 512)
				chip->command(mtd, NAND_CMD_RNDOUT, pos, -1);
			else
				chip->command(mtd, NAND_CMD_READ0, pos, page);
		}
		int n = min(length, chunk);
		chip->read_buf(mtd, oob, n);
		oob += n;
		length -= n;
	}
	if (length > 0)
		chip->read_buf(mtd, oob, length);
	return 0;
}

int nand_write_oob_syndrome(mtd_info *mtd, nand_chip *chip, int page)
{
	const nand_ecc &ecc = chip->ecc;
	int chunk = ecc.bytes + ecc.prepad + ecc.postpad;
	int length = int(mtd->oobsize);
	int steps = ecc.steps;
	const u8 *oob = chip->oob_buf;

	/* Without pads the chunks meet end to end after the data: one piece. */
	int pos = ecc.size;
	if (!ecc.prepad && !ecc.postpad) {
		pos = steps * (ecc.size + chunk);
		steps = 0;
	}
	chip->command(mtd, NAND_CMD_SEQIN, pos, page);
	for (int i = 0; i < steps; i++) {
		if (i) {
			if (mtd->writesize <= 512) {
				/* Small pages cannot move the write column: step over the data with erased bytes. */
				static const u8 fill[4] = { 0xff, 0xff, 0xff, 0xff };
				for (int left = ecc.size; left > 0; left -= 4)
					chip->write_buf(mtd, fill, min(left, 4));
			} else {
				chip->command(mtd, NAND_CMD_RNDIN, ecc.size + i * (ecc.size + chunk), -1);
			}
		}
		int n = min(length, chunk);
		chip->write_buf(mtd, oob, n);
		oob += n;
		length -= n;
	}
	if (length > 0)
		chip->write_buf(mtd, oob, length);
	chip->command(mtd, NAND_CMD_PAGEPROG, -1, -1);
	return chip->wait(mtd, chip) & NAND_STATUS_FAIL ? -EIO : 0;
}
