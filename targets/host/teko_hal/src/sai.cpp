// The SAI on the audio sink model; the amplifier through its driver.

#include "teko_hal/sai.h"

#include "ns4168/ns4168.h"
#include "teko/core/check.h"
#include "teko/core/kernel.h"
#include "teko/core/memmgr.h"
#include "teko_hal/gpio.h"
#include "teko_hal/host_audio_models.h"
#include "teko_hal/interrupt.h"

namespace {

constexpr uint32_t kSaiPriority = 6;

// Guarded by critical sections: the handler runs with interrupts masked for everybody else.
struct Sai {
    TekoHalSaiCallback callback = nullptr;
    void* context = nullptr;
    int16_t* buffer = nullptr;
    // Gates the handler: while false, sai_isr calls nobody.
    bool running = false;
};
Sai g_sai;

host_models::SaiModel& model() {
    return host_audio_models().sink.sai();
}

void sai_isr(void*) {
    // Taken before the running check, so events that arrive while stopped are consumed, not kept
    // for later.
    const uint32_t pending = model().take_pending();
    TekoHalSaiCallback callback;
    void* context;
    {
        TekoCriticalSection section;
        if(!g_sai.running) return;
        // Copied here and called after the section ends, so the callback does not run inside it.
        callback = g_sai.callback;
        context = g_sai.context;
    }
    if(!callback) return;
    // One interrupt may carry both halves; ping is then reported before pong.
    if(pending & TekoHalSaiHalfPing) callback(TekoHalSaiHalfPing, context);
    if(pending & TekoHalSaiHalfPong) callback(TekoHalSaiHalfPong, context);
}

}  // namespace

void teko_hal_sai_init(void) {
    host_audio_models();
    teko_hal_gpio_write(&gpio_en_audio, true);
    teko_hal_gpio_init_simple(&gpio_en_audio, TekoHalGpioModeOutputPushPull);
    teko_hal_gpio_write(&gpio_en_audio, true);
    ns4168_init(&gpio_audio_ctrl);
    teko_hal_interrupt_set_isr_ex(TekoHalInterruptIdSai1, kSaiPriority, sai_isr, nullptr);
}

void teko_hal_sai_set_buffer(int16_t* buffer, size_t samples) {
    // The length must be even so that the buffer splits into two equal halves: 960 samples make
    // 480 each.
    teko_check(buffer && samples >= 2 && samples % 2 == 0);
    {
        TekoCriticalSection section;
        // The buffer cannot be swapped during playback; stop first.
        teko_check(!g_sai.running);
        g_sai.buffer = buffer;
    }
    const MemmgrHostAllocScope host_memory;
    model().set_buffer(buffer, samples);
}

void teko_hal_sai_set_callback(TekoHalSaiCallback callback, void* context) {
    TekoCriticalSection section;
    g_sai.callback = callback;
    g_sai.context = context;
}

void teko_hal_sai_start(void) {
    {
        TekoCriticalSection section;
        teko_check(g_sai.buffer);
        // A second start has no effect on the amplifier or the model.
        if(g_sai.running) return;
    }
    ns4168_enable(&gpio_audio_ctrl, Ns4168ModeMix);
    {
        TekoCriticalSection section;
        // Set before the model starts, otherwise sai_isr would drop an early interrupt.
        g_sai.running = true;
    }
    const MemmgrHostAllocScope host_memory;  // the model's memory is the host's
    model().start();
}

void teko_hal_sai_stop(void) {
    {
        TekoCriticalSection section;
        // Cleared first, so a handler that has not yet passed its check makes no callback while
        // the model stops.
        g_sai.running = false;
    }
    {
        const MemmgrHostAllocScope host_memory;
        model().stop();
    }
    // Discards leftover events, so they are not reported after the next start.
    model().take_pending();
    ns4168_disable(&gpio_audio_ctrl);
}

bool teko_hal_sai_is_running(void) {
    TekoCriticalSection section;
    return g_sai.running;
}
