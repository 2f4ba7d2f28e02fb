#pragma once
// The simulated board's device models behind the HAL, and the world inputs they read. Host only:
// the board control API and tests reach the models here; firmware code uses the HAL.

#include "host_models/bh1730.h"
#include "host_models/coproc_link.h"
#include "host_models/gpio.h"
#include "host_models/i2c_bus.h"
#include "host_models/serial_port.h"

#include <string>

struct HostBoardModels {
    HostBoardModels();
    host_models::SerialPort usart1;
    host_models::SerialPort usart2;
    host_models::GpioModel gpio;
    host_models::I2cBusModel i2c1;
    host_models::Bh1730Model light_sensor;
    host_models::CoprocLink coproc;
};

// The models, created on first use; they live as long as the process.
HostBoardModels& host_board_models(void);
// Applies the board settings: serial throttling, the world from the state folder, and the
// connection to the co-processor simulator. Called by the HAL's serial set-up.
void host_board_models_start(void);
// The co-processor socket the board settings name ("" for none).
std::string host_board_coproc_socket(void);

// World inputs, kept in the state folder ("world").
void host_board_world_set_lux(double lux);
double host_board_world_lux(void);
void host_board_world_set_ir_ratio(double ratio);
