// SPDX-License-Identifier: GPL-3.0-or-later
#include "audio/soundfile.h"
#include "cw/testsignal.h"
#include "exactevents.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

class AudioFiles : public testing::Test {
protected:
    void SetUp() override
    {
        folder_ = fs::temp_directory_path() / ("kavrin-audio-test-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
                                               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(folder_);
    }
    void TearDown() override { fs::remove_all(folder_); }
    std::string Path(const std::string &name) const { return (folder_ / name).string(); }
    fs::path folder_;
};

/// Writes samples through libsndfile in the given major and minor format.
void Write(const std::string &path, const cw::TestRecording &r, int format)
{
    SF_INFO info{};
    info.samplerate = static_cast<int>(r.SampleRate);
    info.channels = 1;
    info.format = format;
    SNDFILE *file = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
    // In blocks: libvorbis's encoder fails on one very large write.
    for (std::size_t at = 0; at < r.Samples.size(); at += 4096) {
        const auto count = static_cast<sf_count_t>(std::min<std::size_t>(4096, r.Samples.size() - at));
        ASSERT_EQ(sf_writef_float(file, r.Samples.data() + at, count), count);
    }
    sf_close(file);
}

cw::TestRecording Recording(double rate, std::uint64_t seed)
{
    cw::TestRecordingPlan s;
    s.SampleRate = rate;
    s.SnrDb = 3;
    s.Seed = seed;
    return cw::GenerateTestRecording(s);
}

struct FormatCase {
    const char *Name;
    int Format;
};

TEST_F(AudioFiles, EveryFormatGivesTheFrame)
{
    const cw::TestRecording r = Recording(48000, 81);
    const FormatCase formats[] = {
        {"a.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16},
        {"a.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16},
        {"a.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS},
        {"a.opus", SF_FORMAT_OGG | SF_FORMAT_OPUS},
    };
    for (const FormatCase &f : formats) {
        Write(Path(f.Name), r, f.Format);
        int calls = 0;
        const audio::RecordingResult result = audio::DecodeRecording(Path(f.Name), {}, [&calls](double done, double total) {
            EXPECT_LE(done, total + 0.5);
            ++calls;
            return true;
        });
        EXPECT_EQ(result.Error, "") << f.Name;
        EXPECT_GT(calls, 10);
        EXPECT_EQ(cw::TransmissionLines(result.Events, true), r.FrameTexts) << f.Name;
    }
}

TEST_F(AudioFiles, StereoIsMixed)
{
    cw::TestRecording r = Recording(22050, 82);
    std::vector<float> stereo;
    for (const float v : r.Samples) {
        stereo.push_back(v);
        stereo.push_back(0.0f);
    }
    SF_INFO info{};
    info.samplerate = 22050;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE *file = sf_open(Path("s.wav").c_str(), SFM_WRITE, &info);
    ASSERT_NE(file, nullptr);
    sf_writef_float(file, stereo.data(), static_cast<sf_count_t>(r.Samples.size()));
    sf_close(file);
    const audio::RecordingResult result = audio::DecodeRecording(Path("s.wav"));
    EXPECT_EQ(result.Error, "");
    EXPECT_EQ(cw::TransmissionLines(result.Events, true), r.FrameTexts);
}

TEST_F(AudioFiles, CancelStopsWithinABlock)
{
    const cw::TestRecording r = Recording(8000, 83);
    ASSERT_TRUE(cw::WriteWav(Path("c.wav"), r.Samples, r.SampleRate));
    double last = 0;
    const audio::RecordingResult result = audio::DecodeRecording(Path("c.wav"), {}, [&last](double done, double) {
        last = done;
        return done < 10;
    });
    EXPECT_TRUE(result.Cancelled);
    EXPECT_EQ(result.Error, "");
    EXPECT_LT(result.Seconds, 11.1);
    EXPECT_DOUBLE_EQ(result.Seconds, last);
}

TEST_F(AudioFiles, ReadingAheadGivesTheSoundAsReadAndStopsAnywhere)
{
    const cw::TestRecording r = Recording(8000, 84);
    Write(Path("r.wav"), r, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    for (const std::size_t block : {std::size_t{1000}, std::size_t{4096}, r.Samples.size() * 2}) {
        std::string error;
        std::unique_ptr<audio::SoundFile> file = audio::SoundFile::Open(Path("r.wav"), error);
        ASSERT_TRUE(file) << error;
        std::vector<float> read;
        {
            audio::ReadAhead blocks(*file, block);
            const float *samples = nullptr;
            while (const std::size_t got = blocks.Next(samples, error)) {
                EXPECT_LE(got, block);
                read.insert(read.end(), samples, samples + got);
            }
            // The end stays the end.
            EXPECT_EQ(blocks.Next(samples, error), 0u);
        }
        EXPECT_EQ(error, "");
        EXPECT_EQ(read, r.Samples) << block;
        EXPECT_EQ(file->FramesRead(), static_cast<std::int64_t>(r.Samples.size()));
    }
    // Given up after one block, with the reader blocks ahead: it ends without the rest.
    std::string error;
    std::unique_ptr<audio::SoundFile> file = audio::SoundFile::Open(Path("r.wav"), error);
    ASSERT_TRUE(file) << error;
    {
        audio::ReadAhead blocks(*file, 100);
        const float *samples = nullptr;
        ASSERT_EQ(blocks.Next(samples, error), 100u);
        EXPECT_EQ(std::vector<float>(samples, samples + 100), std::vector<float>(r.Samples.begin(), r.Samples.begin() + 100));
    }
    EXPECT_LT(file->FramesRead(), static_cast<std::int64_t>(r.Samples.size()));
}

TEST_F(AudioFiles, CodedSoundGivesTheEventsOfItsSamplesBitForBit)
{
    // Long enough for two whole-window analyses before the last, which run beside the reading.
    cw::TestRecordingPlan s;
    s.SnrDb = -3;
    s.Frames = 7;
    s.Seed = 86;
    const cw::TestRecording r = cw::GenerateTestRecording(s);
    ASSERT_GT(r.Samples.size(), static_cast<std::size_t>((cw::DecoderOptions{}.WindowSeconds + cw::DecoderOptions{}.HopSeconds) * r.SampleRate));
    Write(Path("long.ogg"), r, SF_FORMAT_OGG | SF_FORMAT_VORBIS);
    std::string error;
    std::unique_ptr<audio::SoundFile> file = audio::SoundFile::Open(Path("long.ogg"), error);
    ASSERT_TRUE(file) << error;
    ASSERT_FALSE(file->Plain());
    // The same decoded samples through a decoder alone, in the blocks a recording is read in.
    std::vector<float> samples(8192);
    cw::Decoder alone(file->SampleRate());
    while (const std::size_t got = file->Read(samples.data(), samples.size(), error))
        alone.Feed(samples.data(), got);
    alone.Finish();
    const std::vector<cw::Event> expected = alone.TakeEvents();
    EXPECT_EQ(cw::TransmissionLines(expected, true), r.FrameTexts);
    const audio::RecordingResult result = audio::DecodeRecording(Path("long.ogg"));
    EXPECT_EQ(result.Error, "");
    EXPECT_EQ(exactevents::Exactly(result.Events), exactevents::Exactly(expected));
}

TEST_F(AudioFiles, PlainSamplesAreToldFromCodedSound)
{
    const cw::TestRecording r = Recording(8000, 85);
    struct Case {
        const char *Name;
        int Format;
        bool Plain;
    };
    for (const Case c : {Case{"a.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, true}, Case{"b.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, true},
                         Case{"c.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_24, true}, Case{"d.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, false},
                         Case{"e.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, false}}) {
        Write(Path(c.Name), r, c.Format);
        std::string error;
        const std::unique_ptr<audio::SoundFile> file = audio::SoundFile::Open(Path(c.Name), error);
        ASSERT_TRUE(file) << error;
        EXPECT_EQ(file->Plain(), c.Plain) << c.Name;
    }
}

TEST_F(AudioFiles, SixteenBitSamplesReadAsLibsndfileScalesThem)
{
    // Every 16-bit value, as stereo, little- and big-endian, read in odd blocks.
    std::vector<short> stored;
    for (int v = -32768; v <= 32767; ++v)
        stored.push_back(static_cast<short>(v));
    for (const FormatCase c : {FormatCase{"s.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16}, FormatCase{"s.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16}}) {
        SF_INFO info{};
        info.samplerate = 8000;
        info.channels = 2;
        info.format = c.Format;
        SNDFILE *out = sf_open(Path(c.Name).c_str(), SFM_WRITE, &info);
        ASSERT_NE(out, nullptr) << sf_strerror(nullptr);
        ASSERT_EQ(sf_writef_short(out, stored.data(), static_cast<sf_count_t>(stored.size() / 2)), static_cast<sf_count_t>(stored.size() / 2));
        sf_close(out);
        SF_INFO back{};
        SNDFILE *in = sf_open(Path(c.Name).c_str(), SFM_READ, &back);
        ASSERT_NE(in, nullptr);
        std::vector<float> expected(stored.size());
        ASSERT_EQ(sf_readf_float(in, expected.data(), static_cast<sf_count_t>(stored.size() / 2)), static_cast<sf_count_t>(stored.size() / 2));
        sf_close(in);
        std::string error;
        const std::unique_ptr<audio::SoundFile> file = audio::SoundFile::Open(Path(c.Name), error);
        ASSERT_TRUE(file) << error;
        std::vector<float> read, block(2 * 999);
        while (const std::size_t got = file->Read(block.data(), 999, error))
            read.insert(read.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(2 * got));
        EXPECT_EQ(error, "");
        ASSERT_EQ(read.size(), expected.size()) << c.Name;
        EXPECT_EQ(std::memcmp(read.data(), expected.data(), read.size() * sizeof(float)), 0) << c.Name;
    }
}

TEST_F(AudioFiles, TruncatedFileSaysSoAndKeepsWhatWasRead)
{
    const cw::TestRecording r = cw::GenerateTestRecording({.SnrDb = 5, .Frames = 2, .Seed = 84});
    ASSERT_TRUE(cw::WriteWav(Path("t.wav"), r.Samples, r.SampleRate));
    // Cut in the second frame.
    fs::resize_file(Path("t.wav"), static_cast<std::uintmax_t>(44 + 2 * (r.FrameStarts[1] + 10) * r.SampleRate));
    const audio::RecordingResult result = audio::DecodeRecording(Path("t.wav"));
    EXPECT_NE(result.Error.find(Path("t.wav")), std::string::npos) << result.Error;
    EXPECT_NE(result.Error.find("ends early"), std::string::npos) << result.Error;
    EXPECT_EQ(cw::TransmissionLines(result.Events, true), std::vector<std::string>{r.FrameTexts[0]});
}

TEST_F(AudioFiles, BadFilesGiveMessagesNamingThem)
{
    {
        std::ofstream text(Path("notes.wav"));
        text << "RS30 120 77 96 RS30\n";
    }
    std::vector<char> noise(5000);
    for (std::size_t i = 0; i < noise.size(); ++i)
        noise[i] = static_cast<char>(i * 7919 % 251);
    {
        std::ofstream junk(Path("junk.ogg"), std::ios::binary);
        junk.write("OggS", 4);
        junk.write(noise.data(), static_cast<std::streamsize>(noise.size()));
    }
    std::ofstream(Path("empty.flac")).close();
    struct BadCase {
        std::string Path;
        const char *Reason;
    };
    const BadCase cases[] = {
        {Path("notes.wav"), "not a sound file"},
        {Path("junk.ogg"), ""},
        {Path("empty.flac"), ""},
        {Path("missing.wav"), "cannot be opened"},
    };
    for (const BadCase &c : cases) {
        const audio::RecordingResult result = audio::DecodeRecording(c.Path);
        EXPECT_EQ(result.Error.rfind(c.Path + ": ", 0), 0u) << result.Error;
        EXPECT_NE(result.Error.find(c.Reason), std::string::npos) << result.Error;
        EXPECT_TRUE(result.Events.empty());
    }
}

TEST_F(AudioFiles, DamagedVorbisNeverCrashes)
{
    const cw::TestRecording r = Recording(8000, 85);
    Write(Path("d.ogg"), r, SF_FORMAT_OGG | SF_FORMAT_VORBIS);
    std::vector<char> bytes(fs::file_size(Path("d.ogg")));
    std::ifstream(Path("d.ogg"), std::ios::binary).read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    for (std::size_t i = bytes.size() / 3; i < bytes.size() / 3 + 2000 && i < bytes.size(); i += 7)
        bytes[i] = static_cast<char>(bytes[i] ^ 0x5a);
    std::string error;
    auto file = audio::SoundFile::OpenMemory(bytes.data(), bytes.size(), "d.ogg", error);
    if (file) {
        const audio::RecordingResult result = audio::DecodeRecording(*file);
        // Whatever survived is read as a frame of the right shape. (Where the damage drops
        // whole pages, the sound itself is spliced and may spell other numbers: no check of
        // the sound can tell.)
        for (const std::string &line : cw::TransmissionLines(result.Events, true)) {
            std::size_t words = 1;
            for (const char c : line)
                words += c == ' ';
            EXPECT_EQ(words, 18u) << line;
        }
    } else {
        EXPECT_EQ(error.rfind("d.ogg: ", 0), 0u);
    }
}

} // namespace
