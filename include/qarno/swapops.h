/*
 * Swap entries: the 32-bit name of a swap slot (area in bits 25-29, slot
 * offset in bits 0-24; 0 names nothing), and its not-present page-table
 * form (area in bits 8-12, offset in bits 13-31), which keeps only 19
 * offset bits: no area has more than 0x80000 slots.
 */
#pragma once

#include <asm/pgtable.h>

constexpr unsigned SWP_OFFSET_BITS = 25;
constexpr unsigned long SWP_OFFSET_MASK = (1ul << SWP_OFFSET_BITS) - 1;
constexpr unsigned long SWP_PTE_MAX_SLOTS = 0x80000;

inline unsigned long swp_entry(unsigned type, unsigned long offset) { return (unsigned long)type << SWP_OFFSET_BITS | offset; }
inline unsigned swp_type(unsigned long entry) { return (entry >> SWP_OFFSET_BITS) & 31; }
inline unsigned long swp_offset(unsigned long entry) { return entry & SWP_OFFSET_MASK; }
inline pte_t swp_entry_to_pte(unsigned long entry) { return (pte_t)swp_type(entry) << 8 | (pte_t)swp_offset(entry) << 13; }
