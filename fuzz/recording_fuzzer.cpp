// SPDX-License-Identifier: GPL-3.0-or-later
#include "audio/soundfile.h"
#include "fuzzinput.h"

#include <string>

// Any bytes as a recording: libsndfile and the decoder together must neither crash nor
// leak, an unreadable file must say so naming it, and a frame must keep its shape.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    std::string error;
    auto file = audio::SoundFile::OpenMemory(data, size, "input", error);
    if (!file) {
        FUZZ_CHECK(error.rfind("input: ", 0) == 0);
        return 0;
    }
    // Long inputs may promise hours; read at most a bounded amount of sound per input.
    const audio::RecordingResult result = audio::DecodeRecording(*file, {}, [](double done, double) { return done < 10; });
    FUZZ_CHECK(result.Error.empty() || result.Error.rfind("input: ", 0) == 0 || result.Error.rfind("the file", 0) == 0);
    // A frame is the call, sixteen groups and the call again.
    for (const std::string &line : cw::TransmissionLines(result.Events, true)) {
        std::size_t words = 1;
        for (const char c : line)
            words += c == ' ';
        FUZZ_CHECK(words == 18);
    }
    return 0;
}
