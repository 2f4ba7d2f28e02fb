#pragma once
// Bring-up of the hardware abstraction layer.

void teko_hal_init_early(void);
void teko_hal_init(void);
void teko_hal_deinit_early(void);
