/*
 * CVT mode lines the host's cvt computed when the tests were built
 * (tests/vectors/cvt-modes): what a receiver measures of each mode, and the
 * mode line's figures.
 */
#pragma once

#include <qarno/types.h>

struct cvt_mode {
	const char *line; /* the mode line, for messages */
	/* measured */
	u32 frame_height, hfreq, vsync, polarities;
	/* the mode line */
	u32 pixelclock, width, hfrontporch, hsync, hbackporch, height, vfrontporch, vbackporch;
};

extern const cvt_mode cvt_modes[];
extern const int ncvt_modes;
