/* The processor masks; this system has exactly one processor, number 0. */
#pragma once

void set_cpu_online(unsigned cpu, bool on);
void set_cpu_active(unsigned cpu, bool on);
void set_cpu_present(unsigned cpu, bool on);
void set_cpu_possible(unsigned cpu, bool on);
