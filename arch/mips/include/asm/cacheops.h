/*
 * Operation codes of the cache instruction: bits 1:0 pick the cache
 * (0 primary instruction, 1 primary data, 3 secondary), bits 4:2 the
 * operation.
 */
#pragma once

enum : unsigned {
	Index_Invalidate_I = 0x00,
	Index_Writeback_Inv_D = 0x01,
	Index_Writeback_Inv_SD = 0x03,
	Index_Load_Tag_I = 0x04,
	Index_Load_Tag_D = 0x05,
	Index_Load_Tag_SD = 0x07,
	Index_Store_Tag_I = 0x08,
	Index_Store_Tag_D = 0x09,
	Index_Store_Tag_SD = 0x0b,
	Create_Dirty_Excl_D = 0x0d,
	Create_Dirty_Excl_SD = 0x0f,
	Hit_Invalidate_I = 0x10,
	Hit_Invalidate_D = 0x11,
	Hit_Invalidate_SD = 0x13,
	Fill = 0x14,
	Hit_Writeback_Inv_D = 0x15,
	Hit_Writeback_Inv_SD = 0x17,
	Hit_Writeback_D = 0x19,
	Hit_Writeback_SD = 0x1b,
};
