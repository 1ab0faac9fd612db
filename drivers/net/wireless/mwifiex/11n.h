/*
 * Block-ack arithmetic shared by the transmit streams, the receive
 * reordering and the scheduler.
 */
#pragma once

#include <qarno/types.h>

/* Block-ack parameter set: bit 0 A-MSDU, bit 1 immediate policy, bits 2-5 TID, bits 6-15 buffer size. */
constexpr u16 BLOCKACKPARAM_IMMEDIATE = 0x0002;
constexpr u16 BLOCKACKPARAM_TID_MASK = 0x003C;
constexpr unsigned BLOCKACKPARAM_TID_POS = 2;
constexpr unsigned BLOCKACKPARAM_WINSIZE_POS = 6;
inline int ba_param_tid(u16 param) { return (param & BLOCKACKPARAM_TID_MASK) >> BLOCKACKPARAM_TID_POS; }

/* DELBA parameter set: TID in bits 12-15, initiator in bit 11. */
constexpr unsigned DELBA_TID_POS = 12;
constexpr u16 DELBA_INITIATOR_BIT = 0x0800;
inline int delba_tid(u16 param) { return param >> DELBA_TID_POS; }
inline bool delba_initiator(u16 param) { return param & DELBA_INITIATOR_BIT; }

/* Reason code of a DELBA after a block-ack time-out (QSTA time-out). */
constexpr u16 WLAN_REASON_QSTA_TIMEOUT = 39;

/* ADDBA response result meaning the peer never answered: A-MPDU stays allowed. */
constexpr u8 BA_RESULT_TIMEOUT = 2;
