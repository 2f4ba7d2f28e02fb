#pragma once
// The display side of the simulated board: the front LED panel (chip chain, link, scan, supply)
// and the back OLED on its SPI bus. Host only: the board control API and tests reach the models
// here; firmware code uses the HAL and the LED panel port.

#include "host_models/led_panel.h"
#include "host_models/spi_bus.h"
#include "host_models/ssd1320.h"

struct HostDisplayModels {
    HostDisplayModels();
    host_models::LedPanel front_panel;
    host_models::SpiBusModel spi1;
    host_models::Ssd1320Model oled;
};

// The models, created on first use (the HAL's bring-up does it); they live as long as the process.
HostDisplayModels& host_display_models(void);
