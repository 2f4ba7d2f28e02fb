#pragma once
// The driver's scan interrupt handlers, installed by the scan set-up.

void front_display_driver_on_scan_cycle(void* context);
void front_display_driver_on_scan_compare(void* context);
