// "--render" over real audio files and real plug-in modules, as a user of the command line sees it.
#include "host/render.h"
#include "program.h"
#include "render_files.h"
#include "tests/support/heap_use.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

namespace {

std::string const PASSTHROUGH = RACKHOST_TEST_MODULES "/passthrough.vst3";
std::string const ADELAY = SDK_EXAMPLE_MODULES "/adelay.vst3";
// Compared whole with what a bad usage prints on standard error, so a change of wording there must
// be made here too.
std::string const USAGE = "--render <plugin json> <in.wav> <out.wav> [--state <file>] [--save-state <file>]\n";

struct Outcome {
    int code = -1;
    std::string out;
    std::string err;
};

// Runs render in this process with an argv laid out as main receives it: program name, "--render",
// the given arguments and a terminating null not counted in argc. Both standard streams are
// captured around the call only, so the test's own failure messages still show.
Outcome renderWith(std::vector<std::string> args)
{
    args.insert(args.begin(), {"rackhost", "--render"});
    std::vector<char*> argv;
    // The pointers point into args' strings, which stay unchanged and alive until render returns.
    for (std::string& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    Outcome run;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    run.code = render(static_cast<int>(args.size()), argv.data());
    run.err = testing::internal::GetCapturedStderr();
    run.out = testing::internal::GetCapturedStdout();
    return run;
}

std::vector<unsigned char> contents(std::string const& path)
{
    std::ifstream in(path, std::ios::binary);
    // A missing or unreadable file gives an empty vector, which then differs from any recorded
    // contents.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool exists(std::string const& path)
{
    // False also for a file that exists but can't be opened for reading.
    return std::ifstream(path).good();
}

// Whether a render's unfinished output file is in `folder`.
bool unfinishedIn(std::string const& folder)
{
    // Only the folder itself is searched, and any entry whose name starts with .render- counts,
    // whatever its type.
    for (auto const& entry : std::filesystem::directory_iterator(folder))
        if (entry.path().filename().string().starts_with(".render-"))
            return true;
    return false;
}

// Run before a command, makes it run as a user whom permissions bind: root without its capabilities obeys
// them as everyone else does.
std::string unprivileged()
{
    // Dropping every capability from the bounding set leaves root unable to override file
    // permissions; the trailing space lets the prefix go straight before a command.
    return getuid() == 0 ? "setpriv --bounding-set=-all " : "";
}

class Render : public testing::Test {
protected:
    // Declared before the members that call dir.file, so it is built first: members initialise in
    // declaration order.
    TempDir dir;
    std::string const in = dir.file("in.wav");
    std::string const out = dir.file("out.wav");
    // The plug-in's JSON description, the first argument render expects, made fresh for each test.
    std::string const passthrough = descriptionOf(PASSTHROUGH);

    // Every test starts from 300 frames of mono 48 kHz tone at half scale; tests needing other
    // input overwrite in.
    void SetUp() override { writeFloatWav(in, 48000, 1, tone(48000, 300, 0.5f)); }
};

}  // namespace

TEST_F(Render, BadUsageIsRefusedWithCodeTwo)
{
    // Fewer than three positional arguments: only the usage line, code 2, nothing on standard
    // output.
    for (auto const& args : {std::vector<std::string>{}, {passthrough}, {passthrough, in}}) {
        Outcome const run = renderWith(args);
        EXPECT_EQ(run.code, 2);
        EXPECT_EQ(run.err, USAGE);
        EXPECT_EQ(run.out, "");
    }
    // None is a JSON object a description can come from: a file name, cut-off JSON, an array, a
    // number and an object whose uid is null.
    for (std::string const description : {"passthrough.json", "{\"format\":", "[1,2]", "5", "{\"uid\":null}"}) {
        Outcome const run = renderWith({description, in, out});
        EXPECT_EQ(run.code, 2) << description;
        EXPECT_EQ(run.err, "The plugin is JSON, as --scan prints it.\n") << description;
    }
    // Checked once after all cases: no refusal may create the output.
    EXPECT_FALSE(exists(out));
}

TEST_F(Render, FailuresWhileRunningSayWhatFailedWithCodeOne)
{
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    std::string const missing = dir.file("missing.wav");
    std::string const noFolder = dir.file("no/such/folder/out.wav");
    std::string const at44100 = dir.file("44100.wav");
    writeFloatWav(at44100, 44100, 1, tone(44100, 300, 0.5f));
    // A missing input, a file that isn't audio, an unknown and an absent format, a missing state
    // file, a WAV given as state, a plug-in that won't prepare at 44100 Hz and an output folder
    // that doesn't exist; an absent format prints as nothing, leaving two spaces.
    std::vector<Case> const cases{
        {{passthrough, missing, out}, "Couldn't read " + missing + "\n"},
        {{passthrough, PASSTHROUGH, out}, "Couldn't read " + PASSTHROUGH + "\n"},
        {{"{\"format\":\"au\"}", in, out}, "This system can't load au plugins.\n"},
        {{"{}", in, out}, "This system can't load  plugins.\n"},
        {{passthrough, in, out, "--state", missing}, "Couldn't set the state from " + missing + "\n"},
        {{passthrough, in, out, "--state", in}, "Couldn't set the state from " + in + "\n"},
        {{descriptionOf(RACKHOST_TEST_MODULES "/picky-rate.vst3"), at44100, out}, "Couldn't prepare the plugin at 44100 Hz\n"},
        {{passthrough, in, noFolder}, "Couldn't write " + noFolder + ": No such file or directory\n"},
    };
    for (Case const& c : cases) {
        Outcome const run = renderWith(c.args);
        EXPECT_EQ(run.code, 1) << c.err;
        EXPECT_EQ(run.err, c.err);
        EXPECT_EQ(run.out, "");
    }
    EXPECT_FALSE(exists(out)) << "the output is only opened once the plug-in is ready";
}

TEST_F(Render, AStateFileThatIsntARegularFileIsRefusedNotReadForEver)
{
    std::string const folder = dir.file("folder");
    std::filesystem::create_directory(folder);
    // std::string around the literal gives both elements the same type, so the initializer list
    // can be deduced.
    for (std::string const& state : {folder, std::string("/dev/zero")}) {
        Outcome const run = renderWith({passthrough, in, out, "--state", state});
        EXPECT_EQ(run.code, 1) << state;
        EXPECT_EQ(run.err, "Couldn't set the state from " + state + "\n");
    }
    EXPECT_FALSE(exists(out));
}

TEST_F(Render, AnInputThatIsntARegularFileIsRefusedNotReadForEver)
{
    // /dev/zero never reaches end of file, so only a refusal before reading ends the run.
    Outcome const run = renderWith({passthrough, "/dev/zero", out});
    EXPECT_EQ(run.code, 1);
    EXPECT_EQ(run.err, "Couldn't read /dev/zero\n");
    EXPECT_FALSE(exists(out));
}

TEST_F(Render, TheOutputNeverDestroysTheInputNorDoesAFailedRenderTouchAnEarlierFile)
{
    std::string const link = dir.file("link.wav");
    std::string const hardLink = dir.file("hard-link.wav");
    // The symbolic link and the hard link reach the same file under other names; a hard link
    // shares no path with in, so the refusal can't rest on comparing names.
    std::filesystem::create_symlink(in, link);
    std::filesystem::create_hard_link(in, hardLink);
    std::vector<unsigned char> const recording = contents(in);
    for (std::string const& output : {in, link, hardLink}) {
        Outcome const run = renderWith({passthrough, in, output});
        EXPECT_EQ(run.code, 1) << output;
        EXPECT_EQ(run.err, "Couldn't write " + output + ": it is the input file\n");
        // Compared byte for byte after each refusal, so a truncation that opening the output would
        // cause shows.
        EXPECT_EQ(contents(in), recording);
    }

    // The file size limit fails the writes part way, without the signal that would end the process.
    writeFloatWav(out, 48000, 1, {0.25f});
    std::vector<unsigned char> const earlier = contents(out);
    // One second of mono input renders as 48000 stereo float frames, 384000 bytes, far past the
    // limit of 64 blocks below whether the shell counts blocks of 512 or 1024 bytes.
    writeFloatWav(in, 48000, 1, tone(48000, 48000, 0.5f));
    // A separate process, so the limit binds it and not the test; the description is single-quoted
    // for the shell, and echo $? appends the exit code to the captured output.
    std::string const command = "ulimit -f 64; " RACKHOST_BINARY " --render '" + passthrough + "' " + in + " " + out;
    EXPECT_EQ(shell(command + " 2>&1; echo $?"), "Couldn't write " + out + ": File too large\n1\n");
    EXPECT_EQ(contents(out), earlier);
    // Only the four names this test made may remain: no unfinished file is left behind.
    for (auto const& entry : std::filesystem::directory_iterator(std::filesystem::path(out).parent_path()))
        EXPECT_TRUE(entry.path() == in || entry.path() == out || entry.path() == link || entry.path() == hardLink)
            << entry.path() << " was left behind";
}

TEST_F(Render, ARenderLongerThanAWavFileHoldsFailsBeforeItStarts)
{
    // 8-bit mono, one byte a frame: a sparse file of one frame more than a WAV file holds takes no room.
    std::uint32_t const frames = 536870908;
    std::string const longInput = dir.file("long.wav");
    // Each output frame is stereo 32-bit float, 8 bytes, so 536870908 frames would need 4294967264
    // bytes, 32 short of 2^32; the render must refuse this count before it opens the output.
    std::ofstream(longInput, std::ios::binary) << pcmWavHeader(1, 8000, 8, frames);
    // The file's length matches its data chunk, the 44-byte header plus one byte per frame, so
    // nothing looks truncated.
    std::filesystem::resize_file(longInput, 44 + std::uintmax_t{frames});
    Outcome const run = renderWith({passthrough, longInput, out});
    EXPECT_EQ(run.code, 1);
    EXPECT_EQ(run.err, "Couldn't write " + out + ": a WAV file holds at most 536870907 frames\n");
    EXPECT_FALSE(exists(out));
}

TEST_F(Render, LostOutputIsAFailureNotASuccess)
{
    writeFloatWav(in, 48000, 1, tone(48000, 48000, 0.5f));
    // Every write to /dev/full fails with ENOSPC; the render must report it and return 1 rather
    // than 0.
    Outcome const full = renderWith({passthrough, in, "/dev/full"});
    EXPECT_EQ(full.code, 1);
    EXPECT_EQ(full.err, "Couldn't write /dev/full: No space left on device\n");
    EXPECT_EQ(full.out, "");

    std::string const unwritableState = dir.file("no/folder/state.bin");
    // A state that can't be saved fails the whole run, both for a missing folder and for a full
    // device.
    Outcome const state = renderWith({passthrough, in, out, "--save-state", unwritableState});
    EXPECT_EQ(state.code, 1);
    EXPECT_EQ(state.err, "Couldn't write " + unwritableState + ": No such file or directory\n");
    Outcome const stateFull = renderWith({passthrough, in, out, "--save-state", "/dev/full"});
    EXPECT_EQ(stateFull.code, 1);
    EXPECT_EQ(stateFull.err, "Couldn't write /dev/full: No space left on device\n");
}

TEST_F(Render, PassThroughCopiesTheInputToBothChannelsAndSummarises)
{
    // 300 frames run as blocks of 128, 128 and 44; the peak, -0.1 in single precision, prints widened.
    std::vector<float> ramp(300);
    // The ramp runs from -150/1500 = -0.1 at i = 0 up to 149/1500 at i = 299, so the peak in
    // absolute value is the first sample.
    for (std::size_t i = 0; i < ramp.size(); ++i)
        ramp[i] = (static_cast<float>(i) - 150.0f) / 1500.0f;
    writeFloatWav(in, 48000, 1, ramp);
    Outcome const run = renderWith({passthrough, in, out});
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out, "{\"frames\":300,\"inputPeak\":0.10000000149011612,\"outputPeak\":0.10000000149011612,"
                       "\"plugin\":\"Pass Through\",\"rate\":48000.0}\n");
    Audio const rendered = decodeFile(out);
    ASSERT_EQ(rendered.channels, 2u);
    ASSERT_EQ(rendered.frames(), 300u);
    for (std::size_t i = 0; i < ramp.size(); ++i) {
        // Exact equality: the pass-through must carry every float unchanged into both channels.
        ASSERT_EQ(rendered.samples[2 * i], ramp[i]) << i;
        ASSERT_EQ(rendered.samples[2 * i + 1], ramp[i]) << i;
    }
}

TEST_F(Render, APluginsNaNAndInfinityAreWrittenAsSilenceAndSummarisedAsNumbers)
{
    // Constant 0.5 gives inputPeak 0.5; the plug-in's output is non-finite, and the summary must
    // print 0.0 for it, a number, not nan or inf.
    writeFloatWav(in, 48000, 1, std::vector<float>(300, 0.5f));
    Outcome const run = renderWith({descriptionOf(RACKHOST_TEST_MODULES "/non-finite.vst3"), in, out});
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(run.out, "{\"frames\":300,\"inputPeak\":0.5,\"outputPeak\":0.0,\"plugin\":\"Non Finite\","
                       "\"rate\":48000.0}\n");
    // 300 frames in two channels, all silence.
    EXPECT_EQ(decodeFile(out).samples, std::vector<float>(600, 0.0f));
}

TEST_F(Render, EmptyInputGivesAnEmptyOutput)
{
    writeFloatWav(in, 48000, 1, {});
    Outcome const run = renderWith({passthrough, in, out});
    ASSERT_EQ(run.code, 0) << run.err;
    // With no frames both peaks are 0.0, and the rate is still the file's.
    EXPECT_EQ(run.out, "{\"frames\":0,\"inputPeak\":0.0,\"outputPeak\":0.0,\"plugin\":\"Pass Through\","
                       "\"rate\":48000.0}\n");
    EXPECT_EQ(decodeFile(out).frames(), 0u);
}

TEST_F(Render, ReadsWavFlacAndMp3AtTheirOwnRateAndWritesStereoFloat)
{
    for (int rate : {44100, 48000}) {
        std::string const source = dir.file("source.wav");
        writeFloatWav(source, static_cast<std::uint32_t>(rate), 1, tone(static_cast<std::uint32_t>(rate), 30000, 0.5f));
        // Each entry is sox options, then the output name after the last space: "-b 16 in.wav"
        // gives options "-b 16 " and name in.wav, while "in.flac" has no space, so rfind gives
        // npos, npos + 1 wraps to 0, the name is the whole string and the options are empty.
        for (std::string const format : {"-b 16 in.wav", "-b 24 in.wav", "-c 2 in.wav", "in.flac", "-C 192 in.mp3"}) {
            std::string const name = format.substr(format.rfind(' ') + 1);
            std::string const converted = dir.file(name);
            shell("sox -V1 " + source + " " + format.substr(0, format.rfind(' ') + 1) + converted);
            Outcome const run = renderWith({passthrough, converted, out});
            ASSERT_EQ(run.code, 0) << format << run.err;
            // Compared with miniaudio's own decoding of the converted file, not with 30000, so the
            // counts agree whatever length a lossy conversion gives.
            Audio const decoded = decodeFile(converted, true);
            Audio const rendered = decodeFile(out);
            EXPECT_EQ(rendered.rate, static_cast<std::uint32_t>(rate)) << format;
            EXPECT_EQ(rendered.frames(), decoded.frames()) << format;
            EXPECT_NE(run.out.find("\"frames\":" + std::to_string(decoded.frames()) + ","), std::string::npos) << run.out;
            // soxi prints, a line each, the output's type, rate, channels, bits, encoding and
            // sample count, which must be a stereo 32-bit float WAV at the input's rate.
            EXPECT_EQ(shell("for field in t r c b e s; do soxi -$field " + out + "; done 2>/dev/null"),
                      "wav\n" + std::to_string(rate) + "\n2\n32\nFloating Point PCM\n" +
                          std::to_string(decoded.frames()) + "\n")
                << format;
        }
    }
}

TEST_F(Render, TheSdkDelayDelaysByItsStateAndItsStateRoundTrips)
{
    std::string const adelay = descriptionOf(ADELAY);
    std::vector<float> const signal = tone(48000, 24000, 0.5f);
    writeFloatWav(in, 48000, 1, signal);

    // The plug-in's own state: a delay of 0.25 s, not bypassed, no controller chunk.
    std::vector<unsigned char> blob{'Q', 'R', 'S', 'B', 8, 0, 0, 0};
    float const delay = 0.25f;
    // The float's bytes, in this machine's order, go in at offset 8, where the check at the end
    // expects the saved state to hold the same four bytes.
    auto const* delayBytes = reinterpret_cast<unsigned char const*>(&delay);
    blob.insert(blob.end(), delayBytes, delayBytes + 4);
    blob.insert(blob.end(), {0, 0, 0, 0, 0, 0, 0, 0});
    std::string const state = dir.file("delay.state");
    // The temporary stream is flushed and closed at the end of the statement, before render reads
    // the file.
    std::ofstream(state, std::ios::binary).write(reinterpret_cast<char const*>(blob.data()), static_cast<long>(blob.size()));

    std::string const saved = dir.file("saved.state");
    Outcome const run = renderWith({adelay, in, out, "--state", state, "--save-state", saved});
    ASSERT_EQ(run.code, 0) << run.err;
    Audio const rendered = decodeFile(out);
    ASSERT_EQ(rendered.frames(), signal.size());
    for (std::size_t i = 0; i < signal.size(); ++i) {
        // 0.25 s at 48000 Hz is 12000 frames: the first 12000 output frames are silence and each
        // later one is exactly the input from 12000 frames earlier, in both channels.
        float const expected = i < 12000 ? 0.0f : signal[i - 12000];
        ASSERT_EQ(rendered.samples[2 * i], expected) << i;
        ASSERT_EQ(rendered.samples[2 * i + 1], expected) << i;
    }

    std::string const savedAgain = dir.file("saved-again.state");
    // Loading the saved state and saving it again must give the same bytes, so the state
    // round-trips.
    ASSERT_EQ(renderWith({adelay, in, out, "--state", saved, "--save-state", savedAgain}).code, 0);
    std::vector<unsigned char> const savedBlob = contents(saved);
    EXPECT_EQ(contents(savedAgain), savedBlob);
    ASSERT_GE(savedBlob.size(), 12u);
    EXPECT_EQ(std::vector<unsigned char>(savedBlob.begin() + 8, savedBlob.begin() + 12),
              std::vector<unsigned char>(delayBytes, delayBytes + 4));
}

TEST_F(Render, OptionPairsAreReadByPosition)
{
    std::string const saved = dir.file("saved.state");
    // A state the pass-through itself saved, valid for the cases that load it last.
    ASSERT_EQ(renderWith({passthrough, in, out, "--save-state", saved}).code, 0);
    std::string const missing = dir.file("missing.state");

    // Pairs are read after the output: code 0 means the odd pair was ignored, 1 that the missing
    // file was tried.
    EXPECT_EQ(renderWith({passthrough, in, out, "--state"}).code, 0) << "a trailing name without value";
    EXPECT_EQ(renderWith({passthrough, in, out, "--other", missing}).code, 0) << "an unknown option and its value";
    EXPECT_EQ(renderWith({passthrough, in, out, "--state", ""}).code, 0) << "an empty value";
    EXPECT_EQ(renderWith({passthrough, in, out, "--State", missing}).code, 0) << "names are case-sensitive";
    EXPECT_EQ(renderWith({passthrough, in, out, "--state", missing, "--state", saved}).code, 0) << "the last counts";
    // The last --state wins, so here the missing file is tried and the run fails.
    EXPECT_EQ(renderWith({passthrough, in, out, "--state", saved, "--state", missing}).code, 1);
    // With x after the output the pairs are (x, --state) and a trailing missing, so no --state
    // pair names a file.
    EXPECT_EQ(renderWith({passthrough, in, out, "x", "--state", missing}).code, 0) << "pairs start after the output";
}

TEST_F(Render, TheBlockLoopAllocatesNothing)
{
    // Called directly, not through renderWith: capturing the output allocates by its own rules.
    std::string program = "rackhost", mode = "--render", description = passthrough, input = in, output = out;
    // Local strings because render takes char*, which string literals can't give; argc 5 below
    // leaves out the terminating null.
    char* argv[] = {program.data(), mode.data(), description.data(), input.data(), output.data(), nullptr};
    auto allocationsFor = [&](std::uint64_t frames) {
        writeFloatWav(in, 48000, 1, std::vector<float>(frames, 0.5f));
        // Counts only this thread's allocations, the thread render runs on.
        std::size_t const before = heapUseOnThisThread().allocations;
        EXPECT_EQ(render(5, argv), 0);
        return heapUseOnThisThread().allocations - before;
    };
    // A first run, discarded, takes the one-time set-up so the two measured runs are alike.
    allocationsFor(100000);
    std::size_t const shortRun = allocationsFor(100000);
    // 900000 frames is 800000 more than the short run, 6250 blocks of 128, so any per-block
    // allocation would show far beyond the margin of 16.
    std::size_t const longRun = allocationsFor(900000);
    EXPECT_GT(shortRun, 0u) << "the counter counts";
    // Loading and the libraries' set-up vary by a few allocations from run to run; one allocation per
    // block would add 6250.
    EXPECT_LT(longRun, shortRun + 16);
}

TEST_F(Render, TheProgramDispatchesToTheRender)
{
    // The built program given too few arguments: the usage line on standard error, merged here,
    // and exit code 2.
    EXPECT_EQ(shell(std::string(RACKHOST_BINARY) + " --render " + PASSTHROUGH + " 2>&1; echo $?"), USAGE + "2\n");
    writeFloatWav(in, 48000, 1, {0.5f, -0.25f});
    // Quoted because the JSON description holds characters the shell would split or interpret.
    std::string const quoted = "'" + passthrough + "'";
    EXPECT_EQ(shell(std::string(RACKHOST_BINARY) + " --render " + quoted + " " + in + " " + out + " 2>&1"),
              "{\"frames\":2,\"inputPeak\":0.5,\"outputPeak\":0.5,\"plugin\":\"Pass Through\",\"rate\":48000.0}\n");
}

TEST_F(Render, AWavWrittenThroughAPipeRendersEveryFrameItHolds)
{
    // A writer that can't go back to fix the header leaves a placeholder size, far more than the file holds.
    std::string const samples{0x00, 0x40, 0x00, static_cast<char>(0xE0), 0x00, 0x10};
    // Both placeholders state far more than the six bytes, three 16-bit mono frames, that follow;
    // the render must take those three and succeed.
    for (std::uint32_t placeholder : {0x7FFFF000u, 0x7FFFFFFFu}) {
        std::ofstream(in, std::ios::binary) << pcmWavHeader(1, 48000, 16, placeholder) << samples;
        Outcome const run = renderWith({passthrough, in, out});
        ASSERT_EQ(run.code, 0) << placeholder << run.err;
        EXPECT_EQ(run.out, "{\"frames\":3,\"inputPeak\":0.5,\"outputPeak\":0.5,\"plugin\":\"Pass Through\","
                           "\"rate\":48000.0}\n");
    }
}

TEST_F(Render, AWavWhoseLastChunkSaysZeroBytesRendersTheWholeFramesAfterIt)
{
    // What a writer on a pipe leaves: it can't go back to fill in the size, which an RF64 keeps in its ds64
    // chunk. 500 stereo 16-bit frames.
    std::string samples;
    // 1000 16-bit values are 500 stereo frames, 2000 bytes.
    for (std::uint32_t i = 0; i < 1000; ++i)
        samples += littleEndian(i * 97, 2);
    std::string const proper = dir.file("proper.wav"), input = dir.file("input.wav");
    std::ofstream(proper, std::ios::binary) << pcmWavHeader(2, 44100, 16, 2000) << samples;
    // The correctly sized file renders the reference output.
    ASSERT_EQ(renderWith({passthrough, proper, out}).code, 0);
    std::vector<unsigned char> const rendered = contents(out);
    std::string const unsizedRiff = pcmWavHeader(2, 44100, 16, 0), unsizedRf64 = rf64WavHeader(2, 44100, 16, 0);
    for (std::string const& header : {unsizedRiff, unsizedRf64, rf64WavHeader(2, 44100, 16, 2000)}) {
        // The three trailing bytes are less than one 4-byte frame, so reading to the end still
        // gives 500 frames; with ds64 saying 2000 they lie past the data.
        std::ofstream(input, std::ios::binary) << header << samples << "abc";
        Outcome const run = renderWith({passthrough, input, out});
        ASSERT_EQ(run.code, 0) << header << run.err;
        // find returning 0: the summary must start with exactly this frame count.
        EXPECT_EQ(run.out.find("{\"frames\":500,"), 0u) << header << run.out;
        EXPECT_EQ(contents(out), rendered) << header;
    }

    // Nothing after it, or another chunk after it: no samples.
    for (std::string const& header : {unsizedRiff, unsizedRf64})
        for (std::string const& after : {std::string(), "LIST" + littleEndian(4, 4) + "INFO"}) {
            // A LIST chunk's 12 bytes would make three frames if read as samples; it must be taken
            // as a chunk, leaving 0 frames.
            std::ofstream(input, std::ios::binary) << header << after;
            Outcome const empty = renderWith({passthrough, input, out});
            EXPECT_EQ(empty.code, 0) << header << after << empty.err;
            EXPECT_EQ(empty.out.find("{\"frames\":0,"), 0u) << header << after << empty.out;
        }
}

TEST_F(Render, AnRf64WhoseDataChunkStatesItsSizeRendersThatManyFramesThoughItsDs64SaysZero)
{
    // What a writer leaves that reserves the ds64 chunk but, the file staying under 4 GiB, fills in only the
    // 32-bit sizes. It renders as the RIFF of the same sizes, not the LIST chunk after the samples.
    std::string const samples(2000, '\x20'), after = "LIST" + littleEndian(4, 4) + "INFO";
    std::string const riff = dir.file("riff.wav"), rf64 = dir.file("rf64.wav");
    std::ofstream(riff, std::ios::binary) << pcmWavHeader(2, 44100, 16, 2000) << samples << after;
    // ds64 all zero and the data chunk's own size 2000: 500 frames, stopping before the LIST
    // chunk.
    std::ofstream(rf64, std::ios::binary) << rf64WavHeader(2, 44100, 16, 0, 2000) << samples << after;
    ASSERT_EQ(renderWith({passthrough, riff, out}).code, 0);
    std::vector<unsigned char> const rendered = contents(out);
    Outcome const run = renderWith({passthrough, rf64, out});
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(run.out.find("{\"frames\":500,"), 0u) << run.out;
    EXPECT_EQ(contents(out), rendered);
}

TEST_F(Render, AFlacDecodedShortOfItsTotalFailsWhereAGuessedLengthRendersWhatIsThere)
{
    writeFloatWav(in, 48000, 1, tone(48000, 24000, 0.5f));
    std::string const flac32 = dir.file("32.flac"), damaged = dir.file("damaged.flac");
    std::string const streamed = dir.file("streamed.flac"), cut = dir.file("cut.wav");
    // A 32-bit FLAC made from a 32-bit signed WAV; the next line makes a 16-bit FLAC to damage and
    // keeps its 16-bit WAV, cut, for truncating.
    shell("sox -V1 " + in + " -b 32 -e signed " + dir.file("32.wav") + " && flac -s " + dir.file("32.wav") + " -o " + flac32);
    shell("sox -V1 " + in + " -b 16 " + cut + " && flac -s " + cut + " -o " + damaged);
    // Through a pipe the encoder can't go back to write the total.
    shell("sox -V1 " + in + " -b 16 -t raw - | flac -s --force-raw-format --endian=little --sign=signed --channels=1 "
          "--bps=16 --sample-rate=48000 -c - > " + streamed);
    std::vector<unsigned char> bytes = contents(damaged);
    // Inverts every bit of the middle byte.
    bytes[bytes.size() / 2] ^= 0xFF;
    std::ofstream(damaged, std::ios::binary).write(reinterpret_cast<char const*>(bytes.data()), static_cast<long>(bytes.size()));
    // 16-bit mono is 2 bytes a frame, so the 44-byte header plus 20000 bytes leaves 10000 of the
    // 24000 frames the header states.
    std::filesystem::resize_file(cut, 44 + 2 * 10000);

    writeFloatWav(out, 48000, 1, {0.25f});
    std::vector<unsigned char> const earlier = contents(out);
    // Both must fail as a read error, leave the earlier output as it was and leave no unfinished
    // file.
    for (std::string const& input : {flac32, damaged}) {
        Outcome const run = renderWith({passthrough, input, out});
        EXPECT_EQ(run.code, 1) << input;
        EXPECT_EQ(run.err, "Couldn't read " + input + "\n");
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(contents(out), earlier);
        // dir.file("") is the folder's path with a trailing slash.
        EXPECT_FALSE(unfinishedIn(dir.file("")));
    }
    // The FLAC streamed without a total renders all its 24000 frames; the cut WAV renders the
    // 10000 it holds.
    for (auto const& [input, frames] : {std::pair{streamed, 24000}, std::pair{cut, 10000}}) {
        Outcome const run = renderWith({passthrough, input, out});
        EXPECT_EQ(run.code, 0) << input << run.err;
        EXPECT_EQ(run.out.find("{\"frames\":" + std::to_string(frames) + ","), 0u) << input << run.out;
    }
}

TEST_F(Render, TagsAfterAnMp3sLastFrameLoseNoAudio)
{
    std::string const source = dir.file("source.wav"), plain = dir.file("plain.mp3");
    std::string const id3v1 = dir.file("id3v1.mp3"), ape = dir.file("ape.mp3");
    writeFloatWav(in, 48000, 1, tone(48000, 24000, 0.5f));
    shell("sox -V1 " + in + " -b 16 " + source + " && lame --quiet -b 128 " + source + " " + plain +
          " && lame --quiet -b 128 --id3v1-only --tt title " + source + " " + id3v1);
    // An APEv2 tag with header and footer, then an ID3v1 tag.
    std::string const item = littleEndian(5, 4) + littleEndian(0, 4) + std::string("Title\0hello", 11);
    // The size field counts the 19-byte item, 4 + 4 + 11 bytes, plus the 32-byte footer: 51; the
    // item count is 1. The ID3v1 tag after it is "TAG" and 125 spaces, 128 bytes.
    auto const apeBlock = [&](std::uint32_t flags) {
        return "APETAGEX" + littleEndian(2000, 4) + littleEndian(static_cast<std::uint32_t>(item.size()) + 32, 4) +
               littleEndian(1, 4) + littleEndian(flags, 4) + std::string(8, '\0');
    };
    std::filesystem::copy_file(plain, ape);
    std::ofstream(ape, std::ios::binary | std::ios::app)
        << apeBlock(0xA0000000) << item << apeBlock(0x80000000) << "TAG" << std::string(125, ' ');

    ASSERT_EQ(renderWith({passthrough, plain, out}).code, 0);
    // The untagged file's rendering, which each tagged one must match sample for sample.
    std::vector<float> const untagged = decodeFile(out).samples;
    for (std::string const& tagged : {id3v1, ape}) {
        ASSERT_EQ(renderWith({passthrough, tagged, out}).code, 0) << tagged;
        EXPECT_EQ(decodeFile(out).samples, untagged) << tagged;
    }
}

TEST_F(Render, EightBitPcmIsCentredOn128)
{
    // Unsigned 8-bit maps to (byte − 128) / 128: 0x40 is 64, giving −64/128 = −0.5, and 0x80 gives
    // silence.
    std::string const mono{static_cast<char>(0x80), 0x00, static_cast<char>(0xFF), 0x40};
    std::ofstream(in, std::ios::binary) << pcmWavHeader(1, 8000, 8, 4) << mono;
    std::vector<float> const expected{0.0f, -1.0f, 127.0f / 128.0f, -0.5f};
    std::string const aiff = dir.file("in.aiff"), stereo = dir.file("stereo.wav");
    // sox turns it into an AIFF, whose 8-bit samples are signed, and both must render the same
    // values.
    shell("sox -V1 " + in + " " + aiff);
    for (std::string const& input : {in, aiff}) {
        ASSERT_EQ(renderWith({passthrough, input, out}).code, 0) << input;
        Audio const rendered = decodeFile(out);
        ASSERT_EQ(rendered.frames(), expected.size()) << input;
        for (std::size_t i = 0; i < expected.size(); ++i)
            EXPECT_EQ(rendered.samples[2 * i], expected[i]) << input << " " << i;
    }
    // Channels are averaged; silence is silent.
    std::ofstream(stereo, std::ios::binary)
        << pcmWavHeader(2, 8000, 8, 4) << std::string{0x00, static_cast<char>(0xFF), static_cast<char>(0x80), static_cast<char>(0x80)};
    ASSERT_EQ(renderWith({passthrough, stereo, out}).code, 0);
    // Frame one averages −1 and 127/128 to −1/256, written to both output channels; frame two,
    // both bytes 0x80, is 0.
    EXPECT_EQ(decodeFile(out).samples, (std::vector<float>{-1.0f / 256, -1.0f / 256, 0.0f, 0.0f}));
    // Three frames of 0x80 must summarise as peaks of 0.0.
    std::ofstream(in, std::ios::binary) << pcmWavHeader(1, 8000, 8, 3) << std::string(3, static_cast<char>(0x80));
    EXPECT_EQ(renderWith({passthrough, in, out}).out,
              "{\"frames\":3,\"inputPeak\":0.0,\"outputPeak\":0.0,\"plugin\":\"Pass Through\",\"rate\":8000.0}\n");
}

TEST_F(Render, ARenderLeavesNothingBehindAndWritesOnlyWhereItIsAsked)
{
    // A render that a signal ends takes its unfinished file with it, leaves the earlier file as it was and
    // still ends by that signal, whether another process sends it or a limit on processor time does.
    // About ten minutes of 8-bit mono, sparse: it takes no room, and a busy plug-in makes it last minutes.
    std::uint32_t const frames = 30000000;
    std::string const longInput = dir.file("long.wav");
    // 30000000 frames at 48000 Hz is 625 s; in blocks of 128, with Busy spending about a
    // millisecond of processor time on each, some 234000 blocks take about four minutes.
    std::ofstream(longInput, std::ios::binary) << pcmWavHeader(1, 48000, 8, frames);
    std::filesystem::resize_file(longInput, 44 + std::uintmax_t{frames});
    std::string const busy = descriptionOf(RACKHOST_TEST_MODULES "/heavy.vst3", "Busy");
    writeFloatWav(out, 48000, 1, {0.25f});
    // The earlier take each run starts from, copied into a folder of its own so unfinishedIn sees
    // only that run's file.
    std::vector<unsigned char> const earlier = contents(out);
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGRTMIN, SIGXCPU}) {
        std::string const folder = dir.file(std::to_string(signal));
        std::filesystem::create_directory(folder);
        std::string const output = folder + "/out.wav";
        std::filesystem::copy_file(out, output);
        // A shell's background job ignores SIGINT, and the program would inherit that.
        std::signal(signal, SIG_DFL);
        // No core files from the signals that dump one.
        std::vector<std::string> args{"--core=0", RACKHOST_BINARY, "--render", busy, longInput, output};
        // prlimit --cpu=1:2 sets a soft processor-time limit of 1 s, at which the kernel sends
        // SIGXCPU, and a hard one of 2 s; no kill is needed then.
        if (signal == SIGXCPU)
            args.insert(args.begin(), "--cpu=1:2");
        Program running(args, "prlimit");
        auto const start = std::chrono::steady_clock::now();
        // Polls each millisecond, up to replyTimeout, until the unfinished file exists, so the
        // signal arrives mid-render.
        while (!unfinishedIn(folder) && std::chrono::steady_clock::now() - start < replyTimeout)
            std::this_thread::sleep_for(1ms);
        ASSERT_TRUE(unfinishedIn(folder)) << strsignal(signal);
        if (signal != SIGXCPU)
            kill(running.processId(), signal);
        // The process must end by the signal itself, reported as 128 plus its number, having
        // removed its unfinished file and left the earlier output unchanged.
        EXPECT_EQ(running.exitCode(), 128 + signal) << strsignal(signal);
        EXPECT_FALSE(unfinishedIn(folder)) << strsignal(signal);
        EXPECT_EQ(contents(output), earlier) << strsignal(signal);
    }

    // Standard output and standard error carry the summary and the messages, never the audio.
    std::string const command = RACKHOST_BINARY " --render '" + passthrough + "' " + in + " ";
    std::string const why = ": standard output and standard error carry the summary and the messages\n";
    // "2>&1 >out" sends standard error to the captured pipe and then standard output to out, so
    // /dev/stdout as the output would put audio where the summary goes; it is refused, and the
    // shell's truncation leaves out empty.
    EXPECT_EQ(shell(command + "/dev/stdout 2>&1 >" + out + "; echo $?"), "Couldn't write /dev/stdout" + why + "1\n");
    EXPECT_EQ(std::filesystem::file_size(out), 0u);
    // The same with out named directly while standard output also goes to it.
    EXPECT_EQ(shell(command + out + " 2>&1 >" + out + "; echo $?"), "Couldn't write " + out + why + "1\n");

    // A file of one's own in a folder one may not write to is written in place; no new file is made there.
    std::string const shared = dir.file("shared");
    std::filesystem::create_directory(shared);
    writeFloatWav(shared + "/out.wav", 48000, 1, {0.25f});
    // 0555 leaves the folder readable and enterable but not writable, so no new entry can be made
    // in it.
    std::filesystem::permissions(shared, std::filesystem::perms(0555));
    std::string const asUser = unprivileged();
    // Only the summary is discarded; exit 0, and the existing file now holds the 300 rendered
    // frames.
    EXPECT_EQ(shell(asUser + command + shared + "/out.wav >/dev/null; echo $?"), "0\n");
    EXPECT_EQ(decodeFile(shared + "/out.wav").frames(), 300u);
    EXPECT_EQ(shell(asUser + command + shared + "/new.wav 2>&1; echo $?"),
              "Couldn't write " + shared + "/new.wav: Permission denied\n1\n");
    // Made writable again so the TempDir destructor can empty it.
    std::filesystem::permissions(shared, std::filesystem::perms(0755));
}

TEST_F(Render, AnOutputOneMayNotWriteIsRefusedAndKeptAsItWas)
{
    // An earlier take protected with chmod a-w, in a folder one may write to.
    std::string const take = dir.file("take1.wav");
    writeFloatWav(take, 48000, 1, {0.25f});
    std::vector<unsigned char> const earlier = contents(take);
    // 0444 makes the take read-only for everyone.
    std::filesystem::permissions(take, std::filesystem::perms(0444));
    std::string const command = RACKHOST_BINARY " --render '" + passthrough + "' " + in + " " + take;
    // As a user whom permissions bind the render is refused, the take keeps its bytes and no
    // unfinished file stays.
    EXPECT_EQ(shell(unprivileged() + command + " 2>&1; echo $?"), "Couldn't write " + take + ": Permission denied\n1\n");
    EXPECT_EQ(contents(take), earlier);
    EXPECT_FALSE(unfinishedIn(dir.file("")));
    // Root may replace it directly, so there the render succeeds.
    if (getuid() == 0) {
        EXPECT_EQ(renderWith({passthrough, in, take}).code, 0) << "root may write anything";
        EXPECT_EQ(decodeFile(take).frames(), 300u);
    }
}

TEST_F(Render, TheUnfinishedFileIsGuardedBeforeItExists)
{
    // A signal may reach any thread, a plug-in's too, at any moment; the order of the system calls shows
    // that none finds the file unguarded, where a race would show it only by chance. A leak check can't
    // run under a tracer.
    if (shell("strace -qq -o /dev/null true 2>/dev/null && echo traced") != "traced\n")
        GTEST_SKIP() << "strace can't trace programs here.";
    std::string const trace = dir.file("trace");
    // -f follows every thread, and only rt_sigaction and openat are recorded, in the order the
    // calls happened.
    shell("ASAN_OPTIONS=detect_leaks=0 strace -f -qq -o " + trace + " -e trace=rt_sigaction,openat " RACKHOST_BINARY
          " --render '" + passthrough + "' " + in + " " + out + " >/dev/null");
    std::vector<unsigned char> const bytes = contents(trace);
    std::string const calls(bytes.begin(), bytes.end());
    // The first mention of the unfinished file's prefix in the trace, where it is opened.
    std::size_t const created = calls.find(dir.file(".render-"));
    ASSERT_NE(created, std::string::npos) << calls;
    // Each handler must appear as an address, sa_handler=0x..., before that point; strace names
    // SIG_DFL and SIG_IGN instead, and a handler never installed gives npos, which is not less
    // than created.
    for (std::string const signal : {"SIGINT", "SIGTERM", "SIGHUP"})
        EXPECT_LT(calls.find("rt_sigaction(" + signal + ", {sa_handler=0x"), created) << signal;
}
