// The heavy test module: plug-ins that cost their host time or memory, as big real ones do.
#include "simple_effect.h"

#include <chrono>
#include <ctime>
#include <thread>
#include <vector>

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace {

// Takes 1.5 s to start, as one that loads its samples first does.
class SlowStart : public SimpleEffect {
public:
    static FUnknown* create(void*) { return static_cast<IAudioProcessor*>(new SlowStart); }

    tresult PLUGIN_API initialize(FUnknown* context) override
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        return SimpleEffect::initialize(context);
    }
};

// Fills 4 MB of buffers each time it is activated, as a reverb does, and lets them go when deactivated.
class BigBuffers : public SimpleEffect {
public:
    static FUnknown* create(void*) { return static_cast<IAudioProcessor*>(new BigBuffers); }

    tresult PLUGIN_API setActive(TBool state) override
    {
        buffers = state ? std::vector<float>(1 << 20, 0.0f) : std::vector<float>();
        return SimpleEffect::setActive(state);
    }

private:
    std::vector<float> buffers;
};

// Takes a millisecond of processor time for each block, as a heavy reverb may.
class Busy : public SimpleEffect {
public:
    static FUnknown* create(void*) { return static_cast<IAudioProcessor*>(new Busy); }

    tresult PLUGIN_API process(ProcessData& data) override
    {
        std::clock_t const until = std::clock() + CLOCKS_PER_SEC / 1000;
        while (std::clock() < until) {
        }
        return SimpleEffect::process(data);
    }
};

}  // namespace

BEGIN_FACTORY_DEF("rackhost tests", "", "")
DEF_CLASS2(INLINE_UID(0x48454156, 0x59000000, 0x00000000, 0x00000001), PClassInfo::kManyInstances,
           kVstAudioEffectClass, "Slow Start", 0, "Fx", "1.0", kVstVersionString, SlowStart::create)
DEF_CLASS2(INLINE_UID(0x48454156, 0x59000000, 0x00000000, 0x00000002), PClassInfo::kManyInstances,
           kVstAudioEffectClass, "Big Buffers", 0, "Fx", "1.0", kVstVersionString, BigBuffers::create)
DEF_CLASS2(INLINE_UID(0x48454156, 0x59000000, 0x00000000, 0x00000003), PClassInfo::kManyInstances,
           kVstAudioEffectClass, "Busy", 0, "Fx", "1.0", kVstVersionString, Busy::create)
END_FACTORY
