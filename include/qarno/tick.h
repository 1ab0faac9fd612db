#pragma once

void tick_init();
