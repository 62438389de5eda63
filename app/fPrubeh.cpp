#include "fPrubeh.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLocale>
#include <QMessageBox>
#include <QVBoxLayout>

#include <optional>

#include "minimize_name.h"
#include "qt_host.h"

using zabalko::RunShare;
using zabalko::TEntryProgress;
using zabalko::TRecentRate;

TfmPrubeh::TfmPrubeh(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint)
{
    setObjectName(QStringLiteral("fmPrubeh"));
    setWindowTitle(tr("Průběh..."));
    setModal(true);

    llSoubor = new QLabel(this);
    llSoubor->setObjectName(QStringLiteral("llSoubor"));
    llSoubor->setFixedWidth(kLabelWidth);
    llSoubor->setTextFormat(Qt::PlainText);
    pbSoubor = new QProgressBar(this);
    pbSoubor->setObjectName(QStringLiteral("pbSoubor"));
    pbComplet = new QProgressBar(this);
    pbComplet->setObjectName(QStringLiteral("pbComplet"));
    pbSoubor->setAccessibleName(tr("Průběh souboru"));
    pbComplet->setAccessibleName(tr("Průběh celého archivu"));
    for (QProgressBar* bar : {pbSoubor, pbComplet}) {
        bar->setRange(0, 100);
        bar->setFixedWidth(kLabelWidth);
        // The percentage inside the bar: at the best level the bar moves
        // slowly, and a figure shows that it moves.
        bar->setTextVisible(true);
        bar->setFormat(QStringLiteral("%p %"));
        bar->setAlignment(Qt::AlignCenter);
    }
    bbPauza = new QPushButton(tr("Pauza"), this);
    bbPauza->setObjectName(QStringLiteral("bbPauza"));
    bbZrusit = new QPushButton(tr("&Zrušit"), this);
    bbZrusit->setObjectName(QStringLiteral("bbZrusit"));
    for (QPushButton* b : {bbPauza, bbZrusit}) {
        b->setAutoDefault(false);
        b->setMinimumWidth(75);
    }

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(bbPauza);
    buttons->addSpacing(41);
    buttons->addWidget(bbZrusit);
    buttons->addStretch(1);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(30, 12, 30, 12);
    layout->addWidget(llSoubor, 0, Qt::AlignHCenter);
    layout->addSpacing(18);
    layout->addWidget(pbSoubor, 0, Qt::AlignHCenter);
    layout->addSpacing(10);
    layout->addWidget(pbComplet, 0, Qt::AlignHCenter);
    layout->addSpacing(12);
    layout->addLayout(buttons);
    resize(376, 194);
    setMinimumSize(sizeHint());

    connect(bbPauza, &QPushButton::clicked, this, &TfmPrubeh::bbPauzaClick);
    connect(bbZrusit, &QPushButton::clicked, this, &TfmPrubeh::bbZrusitClick);
}

void TfmPrubeh::showEvent(QShowEvent* event)
{
    FormShow();
    QDialog::showEvent(event);
}

void TfmPrubeh::FormShow()
{
    llSoubor->clear();
    pbSoubor->setValue(0);
    pbComplet->setValue(0);
    FClock.start();
    FShownAtMs = FTestClock ? FTestClock() : 0;
    FLastSampleMs = 0;
    FPausedMs = 0;
    FRecent = TRecentRate();
    FRateFormat = QStringLiteral("%p %");  // no rate yet
    pbComplet->setFormat(FRateFormat);
    FPausedAtMs = -1;
    bbPauza->setText(tr("Pauza"));
    FCloseRequested = false;
}

void TfmPrubeh::ShowProgress(const QString& fileName, qint64 filePos, qint64 fileSize, qint64 archivePos, qint64 archiveSize,
                             TEntryProgress entries)
{
    // The folders give way first; a name too long by itself loses its
    // middle to an ellipsis rather than its end to the label's edge.
    const QString shown = MinimizeName(fileName, llSoubor->fontMetrics(), kLabelWidth);
    llSoubor->setText(llSoubor->fontMetrics().elidedText(shown, Qt::ElideMiddle, kLabelWidth));
    // The bars count in percent: their text and what a screen reader reads
    // as their value are then the same figure. An empty file is a full bar.
    auto set = [](QProgressBar* bar, qint64 pos, qint64 size) {
        const qint64 percent = size <= 0 ? 100 : std::clamp(pos, qint64{0}, size) * 100 / size;
        bar->setValue(static_cast<int>(percent));
    };
    set(pbSoubor, filePos, fileSize);
    // The whole run by bytes and entries: 100 % only once all is done.
    const double share = RunShare(archivePos, archiveSize, entries);
    pbComplet->setValue(static_cast<int>(share * 100.0));
    ShowRate(archivePos, share);
}

qint64 TfmPrubeh::SinceShown() const
{
    if (FTestClock)
        return FTestClock() - FShownAtMs;
    return FClock.isValid() ? FClock.elapsed() : 0;
}

void TfmPrubeh::ShowPaused(bool paused)
{
    const qint64 now = SinceShown();
    if (paused == (FPausedAtMs >= 0))
        return;
    if (paused) {
        FPausedAtMs = now;
        pbComplet->setFormat(tr("%p %  \u00b7  pozastaveno"));
    } else {
        FLastSampleMs += now - FPausedAtMs;  // the pause is no time of the run's
        FPausedMs += now - FPausedAtMs;
        FPausedAtMs = -1;
        pbComplet->setFormat(FRateFormat);
    }
}

void TfmPrubeh::ShowRate(qint64 archivePos, double share)
{
    const qint64 now = SinceShown();
    if (FPausedAtMs >= 0 || now - FLastSampleMs < 250)
        return;
    FLastSampleMs = now;
    // Over the last few seconds of the run: quick to follow a change of
    // pace (a run of small files), and no slow start held against the rest.
    FRecent.Add(static_cast<double>(now - FPausedMs) / 1000.0, share, archivePos);
    const std::optional<double> seconds = FRecent.SecondsLeft();
    if (!seconds)
        return;
    // The figure as the window's language writes it ("1,5" or "1.5").
    const QLocale locale(DemoLanguage() == TDemoLanguage::Czech ? QLocale::Czech : QLocale::English);
    const double mb = FRecent.BytesPerSecond() / 1e6;
    const QString speed = mb >= 10 ? locale.toString(mb, 'f', 0) : locale.toString(mb, 'f', 1);
    const auto left = static_cast<qint64>(*seconds + 0.5);
    const QString time = left >= 3600 ? QStringLiteral("%1:%2:%3")
                                            .arg(left / 3600)
                                            .arg(left / 60 % 60, 2, 10, QLatin1Char('0'))
                                            .arg(left % 60, 2, 10, QLatin1Char('0'))
                                      : QStringLiteral("%1:%2").arg(left / 60).arg(left % 60, 2, 10, QLatin1Char('0'));
    FRateFormat = tr("%p %  \u00b7  %1 MB/s  \u00b7  zbývá %2").arg(speed, time);
    pbComplet->setFormat(FRateFormat);
}

void TfmPrubeh::bbPauzaClick()
{
    if (!Archiver)
        return;
    if (Archiver->Paused()) {
        Archiver->Resume();
        bbPauza->setText(tr("Pauza"));
    } else {
        Archiver->Pause();
        bbPauza->setText(tr("Pokračovat"));
    }
    ShowPaused(Archiver->Paused());
}

void TfmPrubeh::bbZrusitClick()
{
    if (!Archiver || FQuestionOpen)
        return;
    const bool pausedHere = !Archiver->Paused();
    if (pausedHere) {
        Archiver->Pause();
        ShowPaused(Archiver->Paused());
    }
    QMessageBox question(QMessageBox::Question, tr("Potvrzení"),
                         tr("Skutečně si přejete přerušit operaci před jejím dokončením?"),
                         QMessageBox::Yes | QMessageBox::No, this);
    question.setDefaultButton(QMessageBox::Yes);
    question.setEscapeButton(QMessageBox::No);
    FQuestionOpen = true;
    const int answer = question.exec();  // hand-overs go on meanwhile
    FQuestionOpen = false;
    if (answer == QMessageBox::Yes) {
        Archiver->Stop();
    } else if (pausedHere) {
        Archiver->Resume();
        ShowPaused(Archiver->Paused());
    }
    // A run the user had paused before stays paused; the button keeps
    // naming what its next click does.
    if (FCloseRequested && !RunActive())
        QDialog::reject();
}

void TfmPrubeh::reject()
{
    if (FQuestionOpen) {
        FCloseRequested = true;  // takes effect once the question is answered
        return;
    }
    if (!RunActive()) {
        QDialog::reject();
        return;
    }
    bbZrusitClick();
    if (isVisible() && !RunActive())
        QDialog::reject();
}

void TfmPrubeh::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        bbZrusit->click();
        return;
    }
    QDialog::keyPressEvent(event);
}
