// SPDX-License-Identifier: GPL-3.0-or-later
// Recordings decoded off the window's thread: the frames and received text, damaged files
// named, progress with the time left, and Cancel that keeps what was found.

#include "cw/testsignal.h"
#include "ui/form1.h"
#include "ui/framechooser.h"
#include "ui/recordingdecoder.h"
#include "ui/recordingprogress.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProgressDialog>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>

#include <optional>

// Runs the recording decoder on generated Morse recordings and checks what it reports. Write makes
// a WAV file in a temporary folder and returns the texts and values it was made from; Decode runs
// one file to its end and hands back the outcome. Slots ending in _data supply the rows for the
// test of the same name. Decoding finishes through the Finished signal, so the tests keep the
// event loop running while they wait. The longest test drives the progress dialog and its Cancel
// button, the last one the main window.
class RecordingTest : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs this before the tests and skips them if it fails, since they all write into or
    // read from this folder or share its fixture object.
    void initTestCase() { QVERIFY(folder_.isValid()); }

    void timeLeft_data()
    {
        QTest::addColumn<double>("done");
        QTest::addColumn<double>("total");
        QTest::addColumn<double>("elapsed");
        QTest::addColumn<QString>("text");
        // The time left is what remains divided by the speed so far. 100 of 600 s read in 1.1 s
        // leaves 500 s, or 5.5 s of work, rounded up to 6. 60 of 7200 s in 1 s leaves 119 s, shown
        // as 1 min 59 s. With nothing read, too little time passed or nothing left to do, the text
        // is empty.
        QTest::newRow("nothing read yet") << 0.0 << 600.0 << 1.0 << QString();
        QTest::newRow("too soon to tell") << 10.0 << 600.0 << 0.1 << QString();
        QTest::newRow("half way") << 300.0 << 600.0 << 2.0 << QStringLiteral("About 2 s left");
        QTest::newRow("rounded up") << 100.0 << 600.0 << 1.1 << QStringLiteral("About 6 s left");
        QTest::newRow("minutes") << 60.0 << 7200.0 << 1.0 << QStringLiteral("About 1 min 59 s left");
        QTest::newRow("done") << 600.0 << 600.0 << 3.0 << QString();
    }
    void timeLeft()
    {
        QFETCH(double, done);
        QFETCH(double, total);
        QFETCH(double, elapsed);
        QFETCH(QString, text);
        QCOMPARE(ui::TimeLeftText(done, total, elapsed), text);
    }

    void frameAndTextOfANamedRecording()
    {
        // The start time is taken from the file name, so its form matters here.
        const cw::TestRecording r = Write("satnogs_1234567_2026-12-22T06-40-12.wav", 1, 3);
        const ui::RecordingOutcome outcome = Decode(Path("satnogs_1234567_2026-12-22T06-40-12.wav"));
        QCOMPARE(outcome.Error, QString());
        QVERIFY(!outcome.Cancelled);
        QCOMPARE(outcome.Frames.size(), std::size_t{1});
        QCOMPARE(outcome.Frames[0].Text, r.FrameTexts[0]);
        // One second after the stamp in the name: a frame's time is the start of the recording
        // plus the frame's place in it.
        QCOMPARE(received::IsoTime(*outcome.Frames[0].Frame.Received), std::string("2026-12-22T06:40:13Z"));
        QCOMPARE(outcome.Lines.size(), std::size_t{1});
        QCOMPARE(outcome.Lines[0], "2026-12-22T06:40:13Z\t" + r.FrameTexts[0]);
        for (std::size_t i = 0; i < telemetry::ChannelCount; ++i)
            QCOMPARE(outcome.Frames[0].Frame.Values[i].Text, std::to_string(r.FrameValues[0][i]));
    }

    void damagedFilesAreNamed_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("reason");
        QTest::newRow("text") << QByteArray("RS30 120 77 96\n") << QStringLiteral("not a sound file");
        // Empty bytes are the sign for the test to cut a real recording in half.
        QTest::newRow("cut off") << QByteArray() << QStringLiteral("the file ends early");
    }
    void damagedFilesAreNamed()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, reason);
        const QString path = Path(QStringLiteral("damaged.wav"));
        if (bytes.isEmpty()) {
            Write("whole.wav", 1, 4);
            QFile whole(Path("whole.wav"));
            QVERIFY(whole.open(QIODevice::ReadOnly));
            // The first half keeps the header, so the file is still known as sound but ends before
            // the samples it announces.
            bytes = whole.read(whole.size() / 2);
        }
        QFile file(path);
        // Both rows use the same path; truncating keeps bytes of the previous row out of this one.
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
        file.close();
        const ui::RecordingOutcome outcome = Decode(path);
        QVERIFY2(outcome.Error.startsWith(path + QStringLiteral(": ") + reason), qPrintable(outcome.Error));
    }

    void cancelKeepsTheFramesFoundSoFar()
    {
        // Ten frames, over six minutes: the decoder gives the first ones well before the end.
        const cw::TestRecording r = Write("long.wav", 10, 5);
        QWidget window;
        window.show();
        ui::RecordingDecoder decoder;
        // About eight seconds for the whole file however quick the machine, so that the
        // dialog shows and Cancel comes before the end.
        decoder.SetBlockPause(std::chrono::milliseconds(2));
        // Made before Start, so that the dialog follows the decoding from its beginning.
        ui::RecordingProgress progress(decoder, QStringLiteral("long.wav"), &window);
        std::optional<ui::RecordingOutcome> outcome;
        connect(&decoder, &ui::RecordingDecoder::Finished, this, [&outcome](const ui::RecordingOutcome &o) { outcome = o; });
        QVERIFY(decoder.Start(Path("long.wav")));
        // One decoder takes one file at a time: a second Start is turned down while the first is
        // running.
        QVERIFY(!decoder.Start(Path("long.wav")));
        QProgressDialog *dialog = progress.Dialog();
        QTRY_VERIFY_WITH_TIMEOUT(dialog->isVisible(), 60000);
        QTRY_VERIFY_WITH_TIMEOUT(dialog->labelText().contains(QStringLiteral(" left")), 60000);
        // On past the first frames the decoder gives, which the dialog counts.
        QTRY_VERIFY_WITH_TIMEOUT(decoder.FramesFound() > 0 || outcome, 60000);
        // The wait above also ends when decoding is over, so a run that finished too early fails
        // here at once instead of after a minute.
        QVERIFY(!outcome);
        QTRY_VERIFY_WITH_TIMEOUT(dialog->labelText().contains(QStringLiteral("found so far")), 60000);
        auto *cancel = dialog->findChild<QPushButton *>();
        QVERIFY(cancel);
        QCOMPARE(cancel->text(), QStringLiteral("Cancel"));
        QElapsedTimer sinceCancel;
        sinceCancel.start();
        QTest::mouseClick(cancel, Qt::LeftButton);
        // Cancel has to bring an outcome within five seconds; the worker's own end is waited for
        // separately below.
        QTRY_VERIFY_WITH_TIMEOUT(outcome.has_value(), 5000);
        qInfo("Cancel to outcome: %lld ms", static_cast<long long>(sinceCancel.elapsed()));
        // The thread stops inside the decoder's analysis rather than after it (the time it
        // takes is measured by cw_bench cancel).
        QTRY_VERIFY_WITH_TIMEOUT(!decoder.WorkerRunning(), 5000);
        qInfo("Cancel to the thread's end: %lld ms", static_cast<long long>(sinceCancel.elapsed()));
        QVERIFY(outcome->Cancelled);
        // Being cancelled is not an error: the flag tells it, and the error text stays empty.
        QCOMPARE(outcome->Error, QString());
        QVERIFY(!dialog->isVisible());
        // At least one frame but fewer than the ten written: this shows that Cancel came in the
        // middle and that what was found is kept.
        QVERIFY2(!outcome->Frames.empty() && outcome->Frames.size() < r.FrameTexts.size(),
                 qPrintable(QString::number(outcome->Frames.size())));
        for (std::size_t i = 0; i < outcome->Frames.size(); ++i)
            QCOMPARE(outcome->Frames[i].Text, r.FrameTexts[i]);
        QVERIFY(!decoder.Running());
        // The same decoder takes the next file.
        Write("short.wav", 1, 6);
        // Without this the outcome of the cancelled run would satisfy the next wait immediately.
        outcome.reset();
        QVERIFY(decoder.Start(Path("short.wav")));
        QTRY_VERIFY_WITH_TIMEOUT(outcome.has_value(), 60000);
        QCOMPARE(outcome->Frames.size(), std::size_t{1});
    }

    void openedRecordingOffersItsFramesWithTheirText()
    {
        const cw::TestRecording r = Write("two.wav", 2, 7);
        ui::Form1 window(QLocale::c());
        window.show();
        window.OpenFiles({Path("two.wav")});
        ui::FrameChooser *chooser = nullptr;
        // The chooser does not exist until the recording is decoded, so the search is repeated in
        // the condition and its result kept for the lines below.
        QTRY_VERIFY_WITH_TIMEOUT((chooser = window.findChild<ui::FrameChooser *>()) && chooser->isVisible(), 60000);
        QCOMPARE(chooser->Entries().size(), std::size_t{2});
        for (std::size_t i = 0; i < 2; ++i) {
            QCOMPARE(chooser->Entries()[i].ReceivedText, QString::fromStdString(r.FrameTexts[i]));
            QCOMPARE(chooser->Entries()[i].Frame.Offset.has_value(), true);
        }
        // The last is selected; Return fills the boxes with it.
        QTest::keyClick(chooser, Qt::Key_Return);
        QTRY_VERIFY(!chooser->isVisible());
        // Index 1 is the second and last frame, the one the chooser has selected when it opens.
        for (std::size_t i = 0; i < telemetry::ChannelCount; ++i)
            QCOMPARE(QString::fromStdU16String(window.Observation().Raw[i]), QString::number(r.FrameValues[1][i]));
    }

private:
    QString Path(const QString &name) const { return folder_.filePath(name); }
    QString Path(const char *name) const { return Path(QString::fromLatin1(name)); }

    // The seed is part of the plan, and the tests pass different ones.
    cw::TestRecording Write(const char *name, int frames, std::uint64_t seed)
    {
        cw::TestRecordingPlan plan;
        plan.SampleRate = 8000;
        plan.Wpm = 30;
        plan.Frames = frames;
        plan.Seed = seed;
        cw::TestRecording r = cw::GenerateTestRecording(plan);
        // QVERIFY returns without a value and cannot be used in a function that returns one, so a
        // failed write ends the program.
        if (!cw::WriteWav(Path(name).toStdString(), r.Samples, r.SampleRate))
            qFatal("cannot write %s", name);
        return r;
    }

    // If the decoder does not start or does not finish within a minute, the empty outcome makes
    // the caller's comparisons fail.
    ui::RecordingOutcome Decode(const QString &path)
    {
        ui::RecordingDecoder decoder;
        // The spy is here for its wait, which runs the event loop until Finished comes; the lambda
        // below keeps the outcome itself.
        QSignalSpy finished(&decoder, &ui::RecordingDecoder::Finished);
        std::optional<ui::RecordingOutcome> outcome;
        connect(&decoder, &ui::RecordingDecoder::Finished, this, [&outcome](const ui::RecordingOutcome &o) { outcome = o; });
        if (!decoder.Start(path))
            return {};
        if (!finished.wait(60000))
            return {};
        return *outcome;
    }

    // Deletes the folder and the recordings in it when the test object goes.
    QTemporaryDir folder_;
};

// Supplies main with the application object that the windows need. The moc file included after it
// belongs to the class above, which has Q_OBJECT but is declared in a source file.
QTEST_MAIN(RecordingTest)
#include "recording_test.moc"
