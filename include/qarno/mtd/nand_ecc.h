/*
 * The software Hamming code of NAND pages: 3 bytes per step of 256 or 512
 * data bytes, correcting one flipped bit in the step, recognising one in
 * the code itself and detecting two.
 */
#pragma once

#include <qarno/types.h>

/* Writes the 3 code bytes of a step of step_size (256 or 512) bytes. */
void __nand_calculate_ecc(const u8 *buf, unsigned step_size, u8 *code);
/* 0: no error; 1: one bit corrected in buf, or the code was wrong; -1: uncorrectable, buf as read. */
int __nand_correct_data(u8 *buf, const u8 *read_ecc, const u8 *calc_ecc, unsigned step_size);
