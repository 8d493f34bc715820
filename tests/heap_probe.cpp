// SPDX-License-Identifier: GPL-3.0-or-later
// Preloaded into the program under test: each time a line is written into the named pipe
// KAVRIN_HEAP_PROBE, the heap in use (mallinfo2's arena and mmap bytes) is written in bytes
// to KAVRIN_HEAP_PROBE.out, from a thread of its own, so that a test reads the heap of the
// real program while its window keeps running.
#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

void Answer(std::string pipe)
{
    const std::string out = pipe + ".out";
    for (;;) {
        std::FILE *requests = std::fopen(pipe.c_str(), "r");
        if (!requests)
            return;
        for (int c; (c = std::fgetc(requests)) != EOF;) {
            if (c != '\n')
                continue;
            const struct mallinfo2 heap = mallinfo2();
            const std::string temporary = out + ".new";
            if (std::FILE *answer = std::fopen(temporary.c_str(), "w")) {
                std::fprintf(answer, "%zu\n", heap.uordblks + heap.hblkhd);
                std::fclose(answer);
                std::rename(temporary.c_str(), out.c_str());
            }
        }
        std::fclose(requests);
    }
}

[[maybe_unused]] const bool started = [] {
    if (const char *pipe = std::getenv("KAVRIN_HEAP_PROBE"))
        std::thread(Answer, std::string(pipe)).detach();
    return true;
}();

} // namespace
