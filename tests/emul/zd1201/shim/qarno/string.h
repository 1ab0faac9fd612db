/* The host's string routines, for the adapter model built as the redirection peer's library. */
#pragma once
#include <string.h>
