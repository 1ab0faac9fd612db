/* What tests/vectors/cubic-model computes for CUBIC's tests. */
#pragma once

#include <qarno/types.h>

struct cubic_root_case {
	u64 a;
	u32 root;
};
extern const cubic_root_case cubic_root_cases[];
extern const unsigned cubic_root_case_count;

/* After a loss at cwnd 100 with a 100 ms RTT: the threshold, then cwnd every cubic_model_every ticks. */
extern const unsigned cubic_model_ssthresh;
extern const unsigned cubic_model_ticks, cubic_model_every;
extern const unsigned cubic_model_cwnd[];
extern const unsigned cubic_model_points;
