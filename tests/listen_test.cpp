// SPDX-License-Identifier: GPL-3.0-or-later
// Listen on a virtual sound input (tests/lib/with-sound.sh) fed a generated recording in real
// time by paplay: the frame comes whole, stopping is said, and so is a lost input.

#include "cw/testsignal.h"
#include "ui/accessible.h"
#include "ui/listenwindow.h"

#include <QComboBox>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>
#include <QTimer>

#include <cmath>
#include <vector>

class ListenTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        ui::InstallAccessibleFactory();
        QVERIFY(folder_.isValid());
        cw::TestRecordingPlan plan;
        plan.SampleRate = 44100;
        plan.Wpm = 30;
        plan.SnrDb = 10;
        plan.LeadSeconds = 1.5;
        plan.TrailSeconds = 4; // the frame comes while listening, soon after its end
        plan.Seed = 3;
        recording_ = cw::GenerateTestRecording(plan);
        QVERIFY(cw::WriteWav(Path("frame.wav").toStdString(), recording_.Samples, recording_.SampleRate));
        // A steady tone with no keying, as a browser's fake input or a test oscillator gives.
        std::vector<float> tone(static_cast<std::size_t>(10 * 44100));
        for (std::size_t i = 0; i < tone.size(); ++i)
            tone[i] = static_cast<float>(0.25 * std::sin(2 * 3.14159265358979323846 * 1000 * static_cast<double>(i) / 44100));
        QVERIFY(cw::WriteWav(Path("tone.wav").toStdString(), tone, 44100));
    }

    void steadyToneGivesNoTextAndNoReadout()
    {
        ui::ListenWindow window;
        window.show();
        window.StartListening();
        QTRY_VERIFY_WITH_TIMEOUT(window.Status().startsWith(QStringLiteral("Listening to")), 10000);
        Play("tone.wav");
        window.StopListening();
        QTRY_VERIFY_WITH_TIMEOUT(!window.Listening(), 10000);
        // No keying, so no signal: no characters, and no readout a listener would take for a
        // signal being read.
        QCOMPARE(window.Text(), QStringLiteral("Listening stopped."));
        for (const char *name : {"Tone", "Snr", "Speed"})
            QCOMPARE(window.findChild<QLineEdit *>(QString::fromLatin1(name))->text(), QStringLiteral("\u2013"));
        if (const QByteArray shots = qgetenv("KAVRIN_SHOTS"); !shots.isEmpty())
            QVERIFY(window.grab().save(QString::fromLocal8Bit(shots) + QStringLiteral("/listen-steady-tone.png")));
    }

    void frameComesWholeFromTheDefaultInput()
    {
        ui::ListenWindow window;
        window.show();
        std::vector<audio::HeardFrame> frames;
        connect(&window, &ui::ListenWindow::FrameHeard, this, [&frames](const audio::HeardFrame &f) { frames.push_back(f); });
        window.StartListening();
        QTRY_VERIFY_WITH_TIMEOUT(window.Status().startsWith(QStringLiteral("Listening to")), 10000);
        const QDateTime started = QDateTime::currentDateTimeUtc();
        QString beforeFrame;
        QTimer look;
        connect(&look, &QTimer::timeout, this, [&] {
            if (frames.empty())
                beforeFrame = window.Text();
        });
        look.start(100);
        Play("frame.wav");
        QTRY_COMPARE_WITH_TIMEOUT(frames.size(), std::size_t{1}, 5000);
        QVERIFY(window.Listening());
        // The characters came out as they were heard, words apart, before the frame.
        const QString sent = QString::fromStdString(recording_.FrameTexts[0]);
        const QString firstWords = sent.section(QLatin1Char(' '), 0, 3);
        QVERIFY2(beforeFrame.contains(firstWords), qPrintable(beforeFrame));
        window.StopListening();
        QTRY_VERIFY_WITH_TIMEOUT(!window.Listening(), 10000);
        QCOMPARE(frames.size(), std::size_t{1});
        // The decided frame took the place of its characters as heard.
        QCOMPARE(window.Text().count(firstWords), 1);
        QCOMPARE(frames[0].Text, recording_.FrameTexts[0]);
        QVERIFY(frames[0].Frame.Received.has_value());
        const received::UtcTime &t = *frames[0].Frame.Received;
        const QDateTime when(QDate(t.Year, t.Month, t.Day), QTime(t.Hour, t.Minute, t.Second), QTimeZone::utc());
        QVERIFY2(std::abs(started.secsTo(when)) <= 5, qPrintable(when.toString(Qt::ISODate)));
        QVERIFY2(window.Text().contains(QString::fromStdString(recording_.FrameTexts[0])), qPrintable(window.Text()));
        QVERIFY(window.Text().endsWith(QStringLiteral("Listening stopped.")));
        QCOMPARE(window.Status(), QStringLiteral("Listening stopped."));
        QVERIFY(window.findChild<QLineEdit *>(QStringLiteral("Tone"))->text().endsWith(QStringLiteral(" Hz")));
        const double tone = window.findChild<QLineEdit *>(QStringLiteral("Tone"))->text().chopped(3).toDouble();
        QVERIFY2(std::abs(tone - 800) < 50, qPrintable(QString::number(tone)));
        // A picture to look at, when asked for.
        if (const QByteArray shots = qgetenv("KAVRIN_SHOTS"); !shots.isEmpty())
            QVERIFY(window.grab().save(QString::fromLocal8Bit(shots) + QStringLiteral("/listen-window.png")));
    }

    void lostInputIsSaid()
    {
        ui::ListenWindow window;
        window.show();
        auto *input = window.findChild<QComboBox *>(QStringLiteral("Input"));
        const int chosen = input->findData(QByteArray("beaconin"));
        QVERIFY2(chosen > 0, "the remapped source is listed");
        input->setCurrentIndex(chosen);
        QTest::mouseClick(window.findChild<QPushButton *>(QStringLiteral("StartStop")), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(window.Status().startsWith(QStringLiteral("Listening to")), 10000);
        QProcess pactl;
        pactl.start(QStringLiteral("sh"), {QStringLiteral("-c"),
                                           QStringLiteral("pactl unload-module $(pactl list short modules | awk '/module-remap-source/ {print $1}')")});
        QVERIFY(pactl.waitForFinished(10000));
        QCOMPARE(pactl.exitCode(), 0);
        QTRY_VERIFY_WITH_TIMEOUT(!window.Listening(), 10000);
        QVERIFY2(window.Status().contains(QStringLiteral("was lost; listening stopped.")), qPrintable(window.Status()));
        QCOMPARE(window.findChild<QPushButton *>(QStringLiteral("StartStop"))->text(), QStringLiteral("&Start"));
    }

    void cleanupTestCase()
    {
        // The sound server's news of the input taken away above is still coming in; Qt's
        // PulseAudio connection, ended as the process exits, once aborted inside libpulse
        // while it was (all cases passed, under the sanitizers).
        QTest::qWait(1000);
    }

private:
    QString Path(const QString &name) const { return folder_.filePath(name); }

    /// Plays a file to the virtual sink in real time and waits for its end.
    void Play(const QString &name)
    {
        QProcess paplay;
        paplay.start(QStringLiteral("paplay"), {QStringLiteral("--device=beacon"), Path(name)});
        QVERIFY(paplay.waitForStarted());
        while (paplay.state() != QProcess::NotRunning)
            QTest::qWait(100);
        QCOMPARE(paplay.exitCode(), 0);
        QTest::qWait(500);
    }

    QTemporaryDir folder_;
    cw::TestRecording recording_;
};

QTEST_MAIN(ListenTest)
#include "listen_test.moc"
