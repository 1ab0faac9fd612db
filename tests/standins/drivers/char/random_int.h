/*
 * The random-word stand-in's setting: get_random_int answers
 * standin_random_int_value while standin_random_int_fixed is set.
 */
#pragma once

extern bool standin_random_int_fixed;
extern unsigned int standin_random_int_value;
