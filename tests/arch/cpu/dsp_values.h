/*
 * Distinct values in every accumulator half and in every DSPControl field
 * (revision 1), for the switch tests of both builds.
 */
#pragma once

#include <asm/processor.h>

namespace dspt {

constexpr mips_dsp_state DSP_BOOT = { { 0x10000001, 0x10000002, 0x10000003, 0x10000004, 0x10000005, 0x10000006 },
				      0x0a552a95 };
constexpr mips_dsp_state DSP_A = { { 0xa1a1a1a1, 0xa2a2a2a2, 0xa3a3a3a3, 0xa4a4a4a4, 0xa5a5a5a5, 0xa6a6a6a6 },
				   0x05aa552a };
constexpr mips_dsp_state DSP_A2 = { { 0xaa000001, 0xaa000002, 0xaa000003, 0xaa000004, 0xaa000005, 0xaa000006 },
				    0x0f0f1f80 };
constexpr mips_dsp_state DSP_B = { { 0xb1b1b1b1, 0xb2b2b2b2, 0xb3b3b3b3, 0xb4b4b4b4, 0xb5b5b5b5, 0xb6b6b6b6 },
				   0x00ff603f };

} // namespace dspt
