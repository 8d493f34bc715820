// SPDX-License-Identifier: GPL-3.0-or-later
#include "telemetry/colour.h"
#include "ui/appearance.h"
#include "ui/form1.h"
#include "ui/textbox.h"

#include <QApplication>
#include <QClipboard>
#include <QLineEdit>

#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/wait.h>

#include <string>
#include <vector>

extern char **environ;

namespace {

std::string probePath;

// A keystroke in raw box 0: its text changes, all 16 channels decode, changed boxes update.
void Keystroke(benchmark::State &state)
{
    ui::Form1 window(QLocale(QLocale::English, QLocale::UnitedStates));
    const char *frame[16] = {"142", "77", "96", "12", "8", "7", "23", "21", "19", "18", "5", "3", "1", "1", "0", "0"};
    for (std::size_t i = 0; i < 16; ++i)
        window.findChild<QLineEdit *>(ui::ElementName("Text1", i))->setText(QString::fromLatin1(frame[i]));
    QLineEdit *raw = window.findChild<QLineEdit *>(QStringLiteral("Text1(0)"));
    const QString values[2] = {QStringLiteral("114"), QStringLiteral("120")};
    std::size_t n = 0;
    for (auto _ : state)
        raw->setText(values[++n % 2]);
}
BENCHMARK(Keystroke);

// Writing all 16 decoded boxes' texts and colours directly, with no decoding at all.
void FloorSetSixteenBoxes(benchmark::State &state)
{
    ui::Form1 window(QLocale(QLocale::English, QLocale::UnitedStates));
    std::vector<QLineEdit *> boxes;
    for (std::size_t i = 0; i < 16; ++i)
        boxes.push_back(window.findChild<QLineEdit *>(ui::ElementName("Text2", i)));
    const QString texts[2] = {QStringLiteral("9.918"), QStringLiteral("10.44")};
    const QColor colours[2] = {ui::ToQColor(telemetry::OutOfRangeColour), ui::ToQColor(telemetry::InRangeColour)};
    std::size_t n = 0;
    for (auto _ : state) {
        ++n;
        for (QLineEdit *box : boxes) {
            box->setText(texts[n % 2]);
            ui::SetBackground(*box, colours[n % 2]);
        }
    }
}
BENCHMARK(FloorSetSixteenBoxes);

// Pasting into raw box 0 and emptying it again, with the clipboard holding the given text.
void PasteAndEmpty(benchmark::State &state, const QString &clipboard)
{
    ui::Form1 window(QLocale(QLocale::English, QLocale::UnitedStates));
    auto *raw = window.findChild<ui::TextBox *>(QStringLiteral("Text1(0)"));
    QGuiApplication::clipboard()->setText(clipboard);
    for (auto _ : state) {
        raw->PasteFrom();
        raw->clear();
    }
    QGuiApplication::clipboard()->clear();
}

// A paste of 10 MB of digits, cut to the box's bound.
void PasteTenMegabytes(benchmark::State &state)
{
    PasteAndEmpty(state, QString(10 * 1000 * 1000, QLatin1Char('7')));
}
BENCHMARK(PasteTenMegabytes);

// The floor: a paste of three digits, which fits.
void FloorPasteThreeDigits(benchmark::State &state)
{
    PasteAndEmpty(state, QStringLiteral("120"));
}
BENCHMARK(FloorPasteThreeDigits);

// Starts the probe program to a shown window and waits for it to end.
void StartUp(benchmark::State &state, const char *mode)
{
    std::vector<std::string> env{"QT_QPA_PLATFORM=offscreen", "LC_ALL=C.UTF-8", "HOME=/tmp"};
    std::vector<char *> envp;
    for (std::string &e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string program = probePath, argument = mode;
    char *argv[] = {program.data(), argument.data(), nullptr};
    for (auto _ : state) {
        pid_t pid = 0;
        if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, envp.data()) != 0) {
            state.SkipWithError("cannot start the probe");
            return;
        }
        int status = 0;
        waitpid(pid, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            state.SkipWithError("the probe failed");
            return;
        }
    }
}
BENCHMARK_CAPTURE(StartUp, MainWindow, "main")->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK_CAPTURE(StartUp, BareWindow, "bare")->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ui::PrepareApplication(app);
    probePath = KAVRIN_STARTUP_PROBE;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
