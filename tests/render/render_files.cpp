// Audio files for the render tests.
#include "render_files.h"

#include <gtest/gtest.h>
#include <miniaudio.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

TempDir::TempDir()
{
    // The pattern is a writable array because mkdtemp replaces its six trailing X characters in
    // place with the unique name it chose, creating the folder for its owner only.
    char pattern[] = "/tmp/rackhost-render-XXXXXX";
    path = mkdtemp(pattern);
}

TempDir::~TempDir()
{
    // remove_all also deletes nested folders and does not follow links, so tests may leave
    // anything here; a folder a test makes unwritable must be made writable again first, or a user
    // without root can't empty it.
    std::filesystem::remove_all(path);
}

void writeFloatWav(std::string const& path, std::uint32_t rate, std::uint32_t channels,
                   std::vector<float> const& samples)
{
    // The frame count below is samples.size() / channels, so 600 interleaved samples in 2 channels
    // write 300 frames.
    ma_encoder_config const config = ma_encoder_config_init(ma_encoding_format_wav, ma_format_f32, channels, rate);
    ma_encoder encoder;
    // ASSERT_EQ in a void helper ends only this function on failure, not the calling test, which
    // goes on with whatever file there is.
    ASSERT_EQ(ma_encoder_init_file(path.c_str(), &config, &encoder), MA_SUCCESS) << path;
    ma_uint64 written = 0;
    ma_encoder_write_pcm_frames(&encoder, samples.data(), samples.size() / channels, &written);
    ma_encoder_uninit(&encoder);
    ASSERT_EQ(written, samples.size() / channels);
}

std::string littleEndian(std::uint64_t value, int bytes)
{
    // Each pass keeps the low 8 bits of value shifted right by 8·i: littleEndian(0x0102, 4) gives
    // the bytes 0x02, 0x01, 0x00, 0x00.
    std::string text;
    for (int i = 0; i < bytes; ++i)
        text += static_cast<char>(value >> (8 * i));
    return text;
}

namespace {

std::string pcmFormatChunk(std::uint16_t channels, std::uint32_t rate, std::uint16_t bits)
{
    auto const le = littleEndian;
    std::uint32_t const frameBytes = channels * bits / 8u;
    // In order: the 16-byte body size, format tag 1 for integer PCM, channels, rate, byte rate,
    // block align and bits; 2 channels of 16 bits at 44100 Hz give 4 and 176400.
    return "fmt " + le(16, 4) + le(1, 2) + le(channels, 2) + le(rate, 4) + le(rate * frameBytes, 4) + le(frameBytes, 2) +
           le(bits, 2);
}

}  // namespace

std::string pcmWavHeader(std::uint16_t channels, std::uint32_t rate, std::uint16_t bits, std::uint32_t dataBytes)
{
    // A placeholder data size makes the RIFF size wrap, as it does in the files that carry one.
    return "RIFF" + littleEndian(36 + dataBytes, 4) + "WAVE" + pcmFormatChunk(channels, rate, bits) + "data" +
           littleEndian(dataBytes, 4);
}

std::string rf64WavHeader(std::uint16_t channels, std::uint32_t rate, std::uint16_t bits, std::uint64_t dataBytes,
                          std::uint32_t chunkBytes)
{
    auto const le = littleEndian;
    // A writer on a pipe leaves the whole ds64 at 0: the file's size, the data's, the frames' and the table's.
    std::uint64_t const fileBytes = dataBytes ? 72 + dataBytes : 0;
    std::string const ds64 = "ds64" + le(28, 4) + le(fileBytes, 8) + le(dataBytes, 8) + le(0, 8) + le(0, 4);
    return "RF64" + le(0xFFFFFFFF, 4) + "WAVE" + ds64 + pcmFormatChunk(channels, rate, bits) + "data" + le(chunkBytes, 4);
}

Audio decodeFile(std::string const& path, bool mono)
{
    Audio audio;
    // A channel count and rate of 0 keep the file's own; mono asks for one channel.
    ma_decoder_config const config = ma_decoder_config_init(ma_format_f32, mono ? 1 : 0, 0);
    ma_decoder decoder;
    if (ma_decoder_init_file(path.c_str(), &config, &decoder) != MA_SUCCESS) {
        ADD_FAILURE() << "can't decode " << path;
        // The caller gets an Audio with 0 channels, whose frames() is 0.
        return audio;
    }
    audio.rate = decoder.outputSampleRate;
    audio.channels = decoder.outputChannels;
    std::vector<float> block(4096 * audio.channels);
    for (;;) {
        ma_uint64 read = 0;
        ma_decoder_read_pcm_frames(&decoder, block.data(), 4096, &read);
        if (read == 0)
            break;
        // Only the frames actually read are appended, so a short last block adds no stale samples;
        // a read of 0 frames ends the loop.
        audio.samples.insert(audio.samples.end(), block.begin(), block.begin() + static_cast<long>(read * audio.channels));
    }
    ma_decoder_uninit(&decoder);
    return audio;
}

std::string shell(std::string const& command)
{
    std::string output;
    std::FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) {
        ADD_FAILURE() << "can't run " << command;
        return output;
    }
    std::array<char, 256> chunk;
    while (std::fgets(chunk.data(), chunk.size(), pipe))
        output += chunk.data();
    // pclose gives the wait status, 0 only for a normal exit with code 0; the output is returned
    // either way.
    EXPECT_EQ(pclose(pipe), 0) << command;
    return output;
}

std::vector<float> tone(std::uint32_t rate, std::uint64_t frames, float amplitude)
{
    std::vector<float> samples(frames);
    for (std::uint64_t i = 0; i < frames; ++i)
        samples[i] = amplitude * std::sin(2.0f * 3.14159265f * 440.0f * static_cast<float>(i) / static_cast<float>(rate));
    return samples;
}
