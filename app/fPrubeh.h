// TfmPrubeh: the modal progress window of a background run: the current
// file, two bars, pause / continue and cancel with a confirmation.
#pragma once

#include <QDialog>
#include <QElapsedTimer>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

#include <functional>

#include "zabalko/progress.h"
#include "zabalko/zabalko.h"

class TfmPrubeh : public QDialog {
    Q_OBJECT
public:
    explicit TfmPrubeh(QWidget* parent = nullptr);

    // The component whose run is shown (not owned); set before each showing.
    zabalko::TZabalko* Archiver = nullptr;

    QLabel* llSoubor;
    QProgressBar* pbSoubor;
    QProgressBar* pbComplet;
    QPushButton* bbPauza;
    QPushButton* bbZrusit;

    static constexpr int kLabelWidth = 300;

    // Writes a progress report into the label and the bars.
    // `entries`: as the event's sender gives them (EventEntries); the
    // overall bar moves by them as well as by bytes.
    void ShowProgress(const QString& fileName, qint64 filePos, qint64 fileSize, qint64 archivePos, qint64 archiveSize,
                      zabalko::TEntryProgress entries = {});
    // The run was paused or goes on: the rate line says so, and the time
    // spent paused does not count against the rate.
    void ShowPaused(bool paused);
    // Test seam: the clock the rate is read by, in milliseconds (a steady
    // clock when empty). Set it before the window shows.
    void SetClockForTesting(std::function<qint64()> clock) { FTestClock = std::move(clock); }

public slots:
    void reject() override;  // every close request goes through FormClose

protected:
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void FormShow();
    void bbPauzaClick();
    void bbZrusitClick();
    bool RunActive() const { return Archiver && Archiver->RunKind() != 0; }

    // The whole archive's rate, smoothed, and the time left, in the overall
    // bar's text once the run has gone on for a second.
    void ShowRate(qint64 archivePos, double share);

    qint64 SinceShown() const;  // milliseconds since the window showed

    QElapsedTimer FClock;       // since the window showed
    std::function<qint64()> FTestClock;
    qint64 FShownAtMs = 0;      // the test clock when the window showed
    qint64 FLastSampleMs = 0;   // when the rate was last sampled
    qint64 FPausedMs = 0;       // the time the run was paused, in all
    zabalko::TRecentRate FRecent;  // the rate and time left over the last seconds
    QString FRateFormat;        // the overall bar's text with the last rate
    qint64 FPausedAtMs = -1;    // when the run was paused; -1 while it runs
    bool FQuestionOpen = false;
    bool FCloseRequested = false;  // a close came while the question was open
};
