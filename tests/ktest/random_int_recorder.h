/*
 * The test programs link with get_random_int wrapped (--wrap): while
 * random_int_fixed is set, every call from another file answers
 * random_int_value; otherwise the real word is drawn. A test that sets it
 * clears it when done.
 */
#pragma once

extern bool random_int_fixed;
extern unsigned int random_int_value;
