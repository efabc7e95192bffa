// The ring between capture and playback settling to its delay in the first callbacks after the start, driven
// the way the library's playback side drives it: take the oldest frames, call back, move past them.
#include "audio/engine_impl.h"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

namespace {

// A mono ring of `frames` that starts with `delay` frames of silence, as the engine makes it.
struct Ring {
    Ring(ma_uint32 frames, ma_uint32 delay) : storage(frames)
    {
        ma_pcm_rb_init(ma_format_f32, 1, frames, storage.data(), nullptr, &ring);
        ma_pcm_rb_seek_write(&ring, delay);
    }
    ~Ring() { ma_pcm_rb_uninit(&ring); }

    // Capture: frames numbered on from `next`, 1 for the first.
    void capture(ma_uint32 frames)
    {
        while (frames > 0) {
            ma_uint32 n = frames;
            void* at = nullptr;
            ma_pcm_rb_acquire_write(&ring, &n, &at);
            if (n == 0)
                return;  // full
            std::iota(static_cast<float*>(at), static_cast<float*>(at) + n, static_cast<float>(next));
            ma_pcm_rb_commit_write(&ring, n);
            next += n;
            frames -= n;
        }
    }

    // One callback's worth for playback: the first frame it was handed, and whether the library could move on.
    struct Taken {
        float first;
        bool movedOn;
    };
    Taken play(ma_uint32 frames, RingPlan const& plan, bool& settling)
    {
        void* at = nullptr;
        ma_pcm_rb_acquire_read(&ring, &frames, &at);
        float const first = *static_cast<float*>(at);
        if (settling && settleRing(ring, frames, plan, taken))
            settling = false;
        taken += frames;
        return {first, ma_pcm_rb_commit_read(&ring, frames) == MA_SUCCESS};
    }

    std::vector<float> storage;
    ma_pcm_rb ring{};
    ma_uint32 next = 1;
    std::uint64_t taken = 0;
};

}  // namespace

TEST(RingSettle, CaptureThatCameBeforeTheFirstRequestOrInOneBlockIsCutToTheDelayKeepingTheNewest)
{
    RingPlan const plan{300, 200};

    // Less than a fragment so far: nothing is dropped yet.
    Ring early(4000, plan.delay);
    bool settling = true;
    early.capture(150);
    EXPECT_EQ(early.play(100, plan, settling).first, 0.0f);
    EXPECT_TRUE(settling);
    EXPECT_EQ(ma_pcm_rb_available_read(&early.ring), 350u);

    // The output woke late: a whole block waits behind the silence, which goes first.
    Ring late(4000, plan.delay);
    settling = true;
    late.capture(1000);
    EXPECT_TRUE(late.play(100, plan, settling).movedOn);
    EXPECT_FALSE(settling);
    EXPECT_EQ(ma_pcm_rb_available_read(&late.ring), plan.delay);
    EXPECT_EQ(late.play(100, plan, settling).first, 701.0f);  // the newest 300 frames

    // A fragment that comes as playback has taken as much of the silence is all kept.
    Ring onTime(4000, plan.delay);
    settling = true;
    onTime.play(100, plan, settling);
    onTime.play(100, plan, settling);
    onTime.capture(200);
    onTime.play(100, plan, settling);
    EXPECT_FALSE(settling);
    EXPECT_EQ(ma_pcm_rb_available_read(&onTime.ring), 200u);
}

TEST(RingSettle, ADropThatWouldEndJustBeforeTheRingsEndLetsTheLibraryMoveOn)
{
    RingPlan const plan{100, 50};
    Ring ring(1000, plan.delay);
    bool settling = false;
    ring.capture(800);
    ring.play(100, plan, settling);
    for (int i = 0; i < 7; ++i)  // the read position at 800, the ring holding 100 frames
        ring.play(100, plan, settling);
    ring.capture(300);  // across the end
    settling = true;
    // Handed 150 frames at 800, the full drop of 150 would land 50 frames short of the end, where the
    // library couldn't move on by 150.
    Ring::Taken const taken = ring.play(150, plan, settling);
    EXPECT_TRUE(taken.movedOn);
    EXPECT_FALSE(settling);
    EXPECT_LE(ma_pcm_rb_available_read(&ring.ring), plan.delay + 150);
}
