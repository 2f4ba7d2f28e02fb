#pragma once
// USB Power Delivery wire elements of the sink (revision 3.0 messages, SOP only): the message
// header, the capabilities a source offers, the objects of a request and the choice of a
// capability. Everything on the wire is little-endian.

#include <cstddef>
#include <cstdint>

typedef enum : uint8_t {
    PdRevision10 = 0,
    PdRevision20 = 1,
    PdRevision30 = 2,
} PdRevision;

typedef enum : uint8_t {
    PdOrdSetSOP0 = 0,
    PdOrdSetSOP1 = 1,
    PdOrdSetSOP2 = 2,
} PdOrdSet;

// Control messages (no data objects).
typedef enum : uint8_t {
    PdMsgGoodCrc = 1,
    PdMsgGotoMin = 2,
    PdMsgAccept = 3,
    PdMsgReject = 4,
    PdMsgPing = 5,
    PdMsgPsRdy = 6,
    PdMsgGetSourceCaps = 7,
    PdMsgGetSinkCaps = 8,
    PdMsgDrSwap = 9,
    PdMsgPrSwap = 10,
    PdMsgVconnSwap = 11,
    PdMsgWait = 12,
    PdMsgSoftReset = 13,
    PdMsgNotSupported = 16,
} PdControlMsg;

// Data messages.
typedef enum : uint8_t {
    PdMsgSourceCaps = 1,
    PdMsgRequest = 2,
    PdMsgBist = 3,
    PdMsgSinkCaps = 4,
    PdMsgVendorDefined = 15,
} PdDataMsg;

// The 16-bit message header.
typedef struct {
    uint8_t msg_type;   // bits 0..4
    uint8_t data_role;  // bit 5: 1 = DFP
    uint8_t revision;   // bits 6..7 (PdRevision)
    uint8_t power_role; // bit 8: 1 = source
    uint8_t msg_id;     // bits 9..11
    uint8_t nb_objects; // bits 12..14
    uint8_t extended;   // bit 15
} PdHeaderSop0;

uint16_t pd_header_encode(const PdHeaderSop0* header);
PdHeaderSop0 pd_header_decode(uint16_t raw);

#define PD_MSG_MAX_SIZE 32
#define PD_MSG_HEADER_SIZE 2
#define PD_MSG_OBJECT_SIZE 4
#define POWER_USB_PD_CAP_MAX 7

// One capability of the source.
typedef struct {
    uint32_t voltage_min; // mV (= maximum for a fixed supply)
    uint32_t voltage_max; // mV
    uint32_t current_max; // mA
    uint8_t position;     // 1-based index in Source_Capabilities
    bool fixed;           // false: programmable power supply (PPS)
} PowerUsbPdCapabilityEntry;

// What the sink knows of the source.
typedef struct {
    uint32_t passive_mode_current; // mA, from the Type-C level
    uint8_t cap_number;
    uint8_t cc_line;        // 0 none, 1 CC1, 2 CC2
    uint8_t cap_id_current; // object position of the accepted capability, 0 = none
    PowerUsbPdCapabilityEntry cap[POWER_USB_PD_CAP_MAX];
} PowerUsbPdCapability;

// The sink's own capabilities: 5 V and 9 V at 3 A, USB communications capable.
extern const uint32_t pd_sink_pdos[2];

// True when the bytes hold exactly the header and the objects it announces.
bool pd_msg_length_valid(const uint8_t* bytes, size_t size);
// A message the sink must acknowledge with GoodCRC: SOP from a source in the DFP role, control
// types 2..24 or data types 1..12 and 15.
bool pd_msg_needs_goodcrc(uint8_t ordered_set, const PdHeaderSop0* header);
// Fixed supplies and PPS objects into `entries` (POWER_USB_PD_CAP_MAX of them); the number kept.
uint8_t pd_msg_parse_capabilities(const uint32_t* objects, size_t count, PowerUsbPdCapabilityEntry* entries);
// The entry a request for that voltage and current goes to (the last fixed one of that voltage
// with enough current, else the last PPS range holding the voltage with enough current); -1 for
// none.
int pd_select_capability(const PowerUsbPdCapability* caps, uint32_t voltage_mv, uint32_t current_ma);
// Request data objects.
uint32_t pd_request_fixed(uint8_t position, uint32_t current_ma);
uint32_t pd_request_pps(uint8_t position, uint32_t voltage_mv, uint32_t current_ma);
uint32_t pd_read_object(const uint8_t* bytes);
