#include "host_target/firmware.h"

int main(int argc, char** argv) {
    return host_main(argc, argv);
}
