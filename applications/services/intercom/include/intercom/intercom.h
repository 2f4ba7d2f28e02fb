#pragma once
// The intercom: the only path to the wireless co-processor. One serial port (USART1, RTS/CTS, DMA
// both ways) and one shared interrupt line (PA0) carry eleven logical channels of fixed-size,
// checked frames (intercom_frame.h).
//
// The link has no retransmission: after the initial synchronisation a framing, transmit or
// re-synchronisation failure leaves it dead until a reboot. Then every sender gets a failure at
// once (intercom_tx returns 0) instead of waiting for a transmit token that never comes back.
//
// A re-synchronisation requested by the co-processor (it does so after every restart of its
// own) is told to the channel owners on the event channel: sync state false when it starts, true
// when it succeeded. The peer-ready bits are cleared at its start and set again by the peer's
// ChannelReady announcements, so senders wait for a restarted peer to be ready again.

#include "teko/core/pubsub.h"

#include <cstddef>
#include <cstdint>

#define RECORD_INTERCOM "intercom"

typedef enum {
    IntercomChannelIdInput = 0,
    IntercomChannelIdWifiControl = 1,
    IntercomChannelIdWifiData = 2,
    IntercomChannelIdStatusLights = 3,
    IntercomChannelIdCli = 4,
    IntercomChannelIdBle = 5,
    IntercomChannelIdCryptoBackup = 6,
    IntercomChannelIdTlsCrypto = 7,
    IntercomChannelIdMatter = 8,
    IntercomChannelIdDebug = 9,
    IntercomChannelIdMeta = 10,
    IntercomChannelIdMax = 11,
} IntercomChannelId;

typedef enum {
    IntercomMetaTypeChannelReady = 0,
    IntercomMetaTypeMax = 1,
} IntercomMetaType;

// The payload of channel 10: the sender has just opened `channel_id`.
typedef struct __attribute__((packed)) {
    uint8_t type;        // IntercomMetaType
    uint8_t channel_id;  // IntercomChannelId
} IntercomMetaFrame;

typedef enum {
    IntercomEventTypeError = 0,
    IntercomEventTypeSyncStateChanged = 1,
    // The peer announced a channel (again, after every synchronisation): senders that kept
    // something for it can send now. Published on the link's receive thread.
    IntercomEventTypeChannelReady = 2,
} IntercomEventType;

typedef struct {
    IntercomEventType type;
    union {
        bool is_in_sync;               // IntercomEventTypeSyncStateChanged
        const char* message;           // IntercomEventTypeError
        IntercomChannelId channel_id;  // IntercomEventTypeChannelReady
    };
} IntercomEvent;

typedef enum {
    IntercomErrorSync = 0,
    IntercomErrorFraming = 1,
    IntercomErrorTransmit = 2,
} IntercomError;

// One step of the byte-level handshake.
typedef struct {
    uint8_t leader;      // the byte exchanged
    uint32_t interval;   // ms between attempts
    bool repeat_leader;  // send the leader on every attempt (else on the first only)
} IntercomSyncSequence;

extern const IntercomSyncSequence intercom_sync_sequences[2];

// Runs on the link's receive thread: it must be short (the next frame waits for it). The payload
// is valid during the call only.
typedef void (*IntercomRxCallback)(const uint8_t* data, uint16_t size, void* context);

typedef struct Intercom Intercom;
typedef struct IntercomChannel IntercomChannel;

// Service entry ("IntercomSrv").
int32_t intercom_srv(void* context);

// Creates the link on the calling thread (which then runs its loop), publishes the record
// "intercom" and synchronises, retrying every 500 ms until the peer answers (or intercom_stop).
Intercom* intercom_alloc(void);
// On the thread that allocated it, after its loop has ended. Every channel owner must be gone
// and the record closed by everyone.
void intercom_free(Intercom* intercom);
// Orderly shutdown from any thread (host tests): ends the initial retries, an unrecoverable
// state's report loop and the service loop.
void intercom_stop(Intercom* intercom);
// Runs the service loop until intercom_stop.
void intercom_run(Intercom* intercom);

// Sets the receive callback (null for a send-only channel) and announces the channel to the peer.
// Blocks until the transmit token is free, that is until the initial synchronisation is done.
IntercomChannel* intercom_channel_open(
    Intercom* intercom, IntercomChannelId channel_id, IntercomRxCallback callback, void* context);
// Removes the receive callback (its owner goes away); the peer still takes the channel as open
// and frames arriving on it are dropped.
void intercom_channel_close(IntercomChannel* channel);
// Queues `data_size` bytes (more than 1019 go as several frames; the receiver sees one callback
// per frame). The timeout (ms, or TekoWaitForever) covers waiting for the peer's readiness and for
// the transmit token. Returns the bytes queued: fewer than asked after a time-out, 0 at once
// when the link is dead.
size_t intercom_tx(IntercomChannel* channel, const void* data, size_t data_size, uint32_t timeout);
// True while the peer has announced the channel (a re-synchronisation clears it until the peer
// announces it again).
bool intercom_channel_is_peer_ready(IntercomChannel* channel);
TekoPubSub* intercom_get_pubsub(Intercom* intercom);
// While disabled, link errors are only logged (the co-processor's image loader restarts it).
void intercom_error_handling_disable(Intercom* intercom);
void intercom_error_handling_enable(Intercom* intercom);

// "Input", "Wifi", ... ; "Unknown" for a value without a name.
const char* intercom_channel_id_name(IntercomChannelId channel_id);
