/*
 * Operation codes of the cache instruction: bits 1:0 pick the cache
 * (0 primary instruction, 1 primary data, 3 secondary), bits 4:2 the
 * operation. Macros: the assembly uses them too.
 */
#pragma once

#define Index_Invalidate_I 0x00
#define Index_Writeback_Inv_D 0x01
#define Index_Writeback_Inv_SD 0x03
#define Index_Load_Tag_I 0x04
#define Index_Load_Tag_D 0x05
#define Index_Load_Tag_SD 0x07
#define Index_Store_Tag_I 0x08
#define Index_Store_Tag_D 0x09
#define Index_Store_Tag_SD 0x0b
#define Create_Dirty_Excl_D 0x0d
#define Create_Dirty_Excl_SD 0x0f
#define Hit_Invalidate_I 0x10
#define Hit_Invalidate_D 0x11
#define Hit_Invalidate_SD 0x13
#define Fill 0x14
#define Hit_Writeback_Inv_D 0x15
#define Hit_Writeback_Inv_SD 0x17
#define Hit_Writeback_D 0x19
#define Hit_Writeback_SD 0x1b
