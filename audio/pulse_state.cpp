// Tells when a device's PulseAudio server connection or one of its streams is gone for good: the server died,
// or the device the stream was bound to left it. The callbacks run on whichever thread turns the device's loop.
#include "audio/engine_impl.h"

#include <dlfcn.h>

namespace {

// The client library's states and the calls used here, as it declares them.
constexpr int contextFailed = 5;
constexpr int contextTerminated = 6;
constexpr int streamFailed = 3;
constexpr int streamTerminated = 4;
using ContextState = int (*)(void* context);
using StreamState = int (*)(void* stream);
using ContextCallback = void (*)(void* context, void* user);
using StreamCallback = void (*)(void* stream, void* user);
using SetContextCallback = void (*)(void* context, ContextCallback callback, void* user);
using SetStreamCallback = void (*)(void* stream, StreamCallback callback, void* user);

// The device's loop: no lock, no allocation.
void contextChanged(void* context, void* user)
{
    auto const& engine = *static_cast<Engine::Impl*>(user);
    int const state = reinterpret_cast<ContextState>(engine.device.pContext->pulse.pa_context_get_state)(context);
    if (state == contextFailed || state == contextTerminated)
        Engine::Impl::lost(user);
}

void streamChanged(void* stream, void* user)
{
    auto const& engine = *static_cast<Engine::Impl*>(user);
    int const state = reinterpret_cast<StreamState>(engine.device.pContext->pulse.pa_stream_get_state)(stream);
    if (state == streamFailed || state == streamTerminated)
        Engine::Impl::lost(user);
}

}  // namespace

void watchPulseConnection(Engine::Impl& engine)
{
    ma_device& device = engine.device;
    auto const& pulse = device.pContext->pulse;
    auto const setContextCallback = reinterpret_cast<SetContextCallback>(pulse.pa_context_set_state_callback);
    // The library doesn't look this call up itself.
    auto const setStreamCallback =
        reinterpret_cast<SetStreamCallback>(dlsym(pulse.pulseSO, "pa_stream_set_state_callback"));
    if (!setContextCallback || !setStreamCallback || !pulse.pa_context_get_state || !pulse.pa_stream_get_state)
        return;
    // A callback is called only on a change: a connection that failed before it was installed (while the
    // buffers were set) is read from its state now. Before the start only this thread turns the loop.
    if (device.pulse.pPulseContext) {
        setContextCallback(device.pulse.pPulseContext, contextChanged, &engine);
        contextChanged(device.pulse.pPulseContext, &engine);
    }
    for (void* stream : {device.pulse.pStreamCapture, device.pulse.pStreamPlayback})
        if (stream) {
            setStreamCallback(stream, streamChanged, &engine);
            streamChanged(stream, &engine);
        }
}
