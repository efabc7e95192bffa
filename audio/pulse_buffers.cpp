// The buffers of a device's PulseAudio streams and the ring that couples them, set through the library's own
// stream handles and its table of the client library's functions, so that library is still opened at run
// time only.
#include "audio/engine_impl.h"

#include <algorithm>
#include <cstdint>

namespace {

// The client library's buffer attributes and the calls used here, as it declares them.
struct BufferAttributes {
    std::uint32_t maxlength;
    std::uint32_t tlength;
    std::uint32_t prebuf;
    std::uint32_t minreq;
    std::uint32_t fragsize;
};
using SetBufferAttributes = void* (*)(void* stream, BufferAttributes const* attributes,
                                      void (*done)(void* stream, int success, void* user), void* user);
using GetBufferAttributes = BufferAttributes const* (*)(void* stream);
using OperationState = int (*)(void* operation);
using OperationUnref = void (*)(void* operation);
using Iterate = int (*)(void* mainloop, int block, int* result);
constexpr int operationRunning = 0;
constexpr std::uint32_t serverChooses = ~std::uint32_t{0};

// The ring holds three prefills (at least 2048 frames): room for the largest burst either side brings on
// top of the level it keeps (a whole quantum on PipeWire), while a level raised by the server playing
// silence (a stream it starved) is brought down again before the latency grows far.
constexpr ma_uint32 smallestRingFrames = 2048;
constexpr ma_uint32 ringPrefills = 3;

// What the server granted `stream`; `otherwise` where it can't be asked.
BufferAttributes granted(ma_device& device, void* stream, BufferAttributes const& otherwise)
{
    auto const get = reinterpret_cast<GetBufferAttributes>(device.pContext->pulse.pa_stream_get_buffer_attr);
    BufferAttributes const* attributes = get && stream ? get(stream) : nullptr;
    return attributes ? *attributes : otherwise;
}

// Asks the server for `wanted` and returns what it granted; `wanted` itself where it can't be asked.
BufferAttributes setAttributes(ma_device& device, void* stream, BufferAttributes const& wanted)
{
    auto const& pulse = device.pContext->pulse;
    auto const set = reinterpret_cast<SetBufferAttributes>(pulse.pa_stream_set_buffer_attr);
    auto const state = reinterpret_cast<OperationState>(pulse.pa_operation_get_state);
    auto const unref = reinterpret_cast<OperationUnref>(pulse.pa_operation_unref);
    auto const iterate = reinterpret_cast<Iterate>(pulse.pa_mainloop_iterate);
    if (!set || !state || !unref || !iterate || !stream)
        return wanted;
    void* operation = set(stream, &wanted, nullptr, nullptr);
    if (!operation)
        return wanted;
    // The device's own loop runs on its thread only once started; until then this thread may turn it.
    while (state(operation) == operationRunning && iterate(device.pulse.pMainLoop, 1, nullptr) >= 0) {
    }
    unref(operation);
    return granted(device, stream, wanted);
}

// `bytes` of a stream in `format` as frames of the device's own rate, where the ring counts them.
ma_uint32 ringFrames(std::uint32_t bytes, ma_format format, ma_uint32 channels, ma_uint32 rate, ma_uint32 deviceRate)
{
    if (bytes == serverChooses)
        return 0;
    std::uint64_t const frames = bytes / ma_get_bytes_per_frame(format, channels);
    return static_cast<ma_uint32>(frames * deviceRate / std::max<ma_uint32>(rate, 1));
}

// Replaces the library's ring (five capture periods, two of them silence) by one in `storage` of `frames`,
// `prefill` of them silence; false where the device keeps its own. Before the start no callback touches the ring.
bool replaceRing(ma_device& device, ma_uint32 frames, ma_uint32 prefill, std::vector<float>& storage)
{
    ma_pcm_rb& ring = device.duplexRB.rb;
    ma_format const format = ring.format;
    ma_uint32 const channels = ring.channels;
    if (format != ma_format_f32 || channels == 0)
        return false;
    storage.assign(std::size_t{frames} * channels, 0.0f);
    // Tried aside first, so the device keeps its own ring where this one can't be made.
    ma_pcm_rb trial;
    if (ma_pcm_rb_init(format, channels, frames, storage.data(), nullptr, &trial) != MA_SUCCESS)
        return false;
    ma_pcm_rb_uninit(&trial);
    ma_pcm_rb_uninit(&ring);
    ma_pcm_rb_init(format, channels, frames, storage.data(), nullptr, &ring);
    ma_pcm_rb_seek_write(&ring, prefill);
    return true;
}

}  // namespace

RingPlan setPulseBuffers(ma_device& device, ma_uint32 playbackFrames, std::vector<float>& ring)
{
    auto const& playback = device.playback;
    auto const& capture = device.capture;
    std::uint32_t const playbackFrameBytes = ma_get_bytes_per_frame(playback.internalFormat, playback.internalChannels);
    std::uint32_t const captureFrameBytes = ma_get_bytes_per_frame(capture.internalFormat, capture.internalChannels);

    BufferAttributes const output = setAttributes(
        device, device.pulse.pStreamPlayback,
        {serverChooses, playbackFrames * playbackFrameBytes, serverChooses, serverChooses, serverChooses});
    // The capture stream was connected holding the server's own maximum, so a burst larger than a few
    // periods (a busy server's, or a source that moves audio in large blocks) waits for the host instead of
    // being dropped; its fragment is the largest chunk the server moves at once.
    BufferAttributes const input = granted(
        device, device.pulse.pStreamCapture,
        {serverChooses, serverChooses, serverChooses, serverChooses,
         capture.internalPeriodSizeInFrames * captureFrameBytes});

    // Capture and playback meet in the ring: playback asks for its whole free buffer at once (all of it at
    // the start), capture brings what the server moved. Whatever the ring lacks is played as silence and
    // whatever it can't hold is dropped, so it starts with one buffer and one request of playback and one
    // capture fragment, and has room for twice as much again.
    ma_uint32 const rate = device.sampleRate;
    ma_uint32 const fragment =
        ringFrames(input.fragsize, capture.internalFormat, capture.internalChannels, capture.internalSampleRate, rate);
    ma_uint32 const prefill = ringFrames(output.tlength + output.minreq, playback.internalFormat,
                                         playback.internalChannels, playback.internalSampleRate, rate) +
                              fragment;
    if (!replaceRing(device, std::max(smallestRingFrames, ringPrefills * prefill), prefill, ring))
        return {};
    return {prefill, fragment};
}

bool settleRing(ma_pcm_rb& ring, ma_uint32 handed, RingPlan const& plan, std::uint64_t taken)
{
    ma_uint32 const held = ma_pcm_rb_available_read(&ring);
    // What the ring held beyond the silence it started with came from capture. A fragment comes in several
    // pieces, close together: settled on the first, the ring would keep the rest of it for good.
    if (taken + held < std::uint64_t{plan.delay} + std::max<ma_uint32>(plan.fragment, 1))
        return false;
    if (held <= handed + plan.delay)
        return true;
    ma_uint32 surplus = held - handed - plan.delay;
    // Once the callback returns, the library moves the read position on by `handed` frames from wherever it
    // then is, and refuses to if that crosses the ring's end: a drop must not land within `handed` frames of it.
    ma_uint32 const bytesPerFrame = ma_get_bytes_per_frame(ring.format, ring.channels);
    ma_uint32 const size = ma_pcm_rb_get_subbuffer_size(&ring);
    ma_uint32 const read = (ring.rb.encodedReadOffset & 0x7FFFFFFF) / bytesPerFrame;
    ma_uint32 const toEnd = size - read - handed;
    if (surplus > toEnd && surplus < toEnd + handed)
        surplus = toEnd;
    // The frames after the handed ones are the oldest left.
    ma_pcm_rb_seek_read(&ring, surplus);
    return true;
}
