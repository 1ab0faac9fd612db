/*
 * The page flags beyond the processor layer's (bit numbers in the flags
 * word of a page record, names as dump_page prints them) and their
 * accessors. Once other code can see a page its flags change only with
 * atomic bit operations; the __ forms are for a page its owner holds alone.
 */
#pragma once

#include <qarno/bitops.h>
#include <qarno/mm.h>
#include <asm/bitops.h>

constexpr unsigned long PG_locked = 0;
constexpr unsigned long PG_error = 1;
constexpr unsigned long PG_uptodate = 3;
constexpr unsigned long PG_dirty = 4;
constexpr unsigned long PG_lru = 5;
constexpr unsigned long PG_active = 6;
constexpr unsigned long PG_slab = 7;
constexpr unsigned long PG_owner_priv_1 = 8;
constexpr unsigned long PG_private = 11;   /* the private word is in use (buffers) */
constexpr unsigned long PG_private_2 = 12;
constexpr unsigned long PG_writeback = 13;
constexpr unsigned long PG_head = 14;
constexpr unsigned long PG_swapcache = 16; /* the private word holds the swap entry */
constexpr unsigned long PG_mappedtodisk = 17;
constexpr unsigned long PG_reclaim = 18;   /* rotate when writeback ends; on other pages the readahead marker */
constexpr unsigned long PG_readahead = PG_reclaim;
constexpr unsigned long PG_swapbacked = 19;
constexpr unsigned long PG_unevictable = 20;
constexpr unsigned long PG_mlocked = 21;
/* On a slab page the active bit means that the slab came from the emergency reserves. */
constexpr unsigned long PG_slab_pfmemalloc = PG_active;

inline bool test_page_bit(const page *p, unsigned long bit) { return test_bit(bit, &p->flags); }
inline void set_page_bit(page *p, unsigned long bit) { set_bit(bit, &p->flags); }
inline void clear_page_bit(page *p, unsigned long bit) { clear_bit(bit, &p->flags); }
inline bool test_and_set_page_bit(page *p, unsigned long bit) { return test_and_set_bit(bit, &p->flags); }
inline bool test_and_clear_page_bit(page *p, unsigned long bit) { return test_and_clear_bit(bit, &p->flags); }
inline void __set_page_bit(page *p, unsigned long bit) { __set_bit(bit, &p->flags); }
inline void __clear_page_bit(page *p, unsigned long bit) { __clear_bit(bit, &p->flags); }

inline bool PageLocked(const page *p) { return test_page_bit(p, PG_locked); }
inline bool PageUptodate(const page *p) { return test_page_bit(p, PG_uptodate); }
inline bool PageDirty(const page *p) { return test_page_bit(p, PG_dirty); }
inline bool PageWriteback(const page *p) { return test_page_bit(p, PG_writeback); }
inline bool PageLRU(const page *p) { return test_page_bit(p, PG_lru); }
inline bool PageActive(const page *p) { return test_page_bit(p, PG_active); }
inline bool PageUnevictable(const page *p) { return test_page_bit(p, PG_unevictable); }
inline bool PageSwapBacked(const page *p) { return test_page_bit(p, PG_swapbacked); }
inline bool PageSwapCache(const page *p) { return test_page_bit(p, PG_swapcache); }
inline bool PageReadahead(const page *p) { return test_page_bit(p, PG_readahead); }
inline bool PageSlab(const page *p) { return test_page_bit(p, PG_slab); }
inline bool PageHead(const page *p) { return test_page_bit(p, PG_head); }
inline bool PageTail(const page *p) { return test_page_bit(p, PG_tail); }
inline bool PageCompound(const page *p) { return p->flags & (1ul << PG_head | 1ul << PG_tail); }
/* Private data attached: buffers (PG_private) or the filesystem's second flag. */
inline bool page_has_private(const page *p) { return p->flags & (1ul << PG_private | 1ul << PG_private_2); }

/* The head of a compound page, from a tail page's private word. */
inline page *compound_head(page *p) { return PageTail(p) ? reinterpret_cast<page *>(p->private_) : p; }

/* The zone index, the top bit of the flags word. */
constexpr unsigned ZONES_SHIFT_BIT = 31;
inline unsigned page_zonenum(const page *p) { return p->flags >> ZONES_SHIFT_BIT; }
