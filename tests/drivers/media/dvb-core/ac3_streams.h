/*
 * AC-3 streams the host's ffmpeg made when the tests were built
 * (tests/vectors/ac3-streams), with what the host's ffprobe reports of them.
 */
#pragma once

#include <qarno/types.h>

namespace ac3s {

constexpr int FRAMES = 4;

/* The first frames of a raw AC-3 file. */
struct ac3_file {
	int sample_rate; /* Hz */
	int bit_rate;    /* bits per second */
	const u8 *data;  /* the frames back to back */
	int sizes[FRAMES];
};

extern const ac3_file files[];
extern const int nfiles;

/* A transport stream of one AC-3 stream. */
struct ac3_ts {
	u16 pid;
	const u8 *pat_pmt;   /* its first PAT and PMT packets */
	const u8 *pes;       /* its PES packets, back to back */
	const int *pes_lens;
	int units;
	const char *report;  /* ffprobe's, made with ffprobe_argv and the file */
};

extern const ac3_ts ts;
/* The ffprobe command line, without the file. */
extern const char *const ffprobe_argv[];

} // namespace ac3s
