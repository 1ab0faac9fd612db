/* What the recording elevator stand-in counts. */
#pragma once

extern int standin_elevator_loads; /* load_default_elevator_module calls */
