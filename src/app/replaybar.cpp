/*
 * Builds the row of replay controls and keeps it in step with two objects it owns: the session,
 * which plays lines to the views, and the line index, which can stand in as the raw view's source.
 * play() opens the files and hands over to restart(), which settles the raw view's source through
 * openIndex() before it starts the session. Progress from both objects goes through refreshSoon(),
 * which gathers bursts into one refresh(); that method works out texts, slider and buttons anew
 * from the current state. Two flags are the bar's own: indexShown, whether the raw view was last
 * given the index, and cancelled, whether the reading was stopped before its end.
 */
#include "replaybar.h"

#include "buttonfont.h"
#include "sessionreplay.h"

#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QLocale>
#include <QProgressBar>
#include <QPushButton>
#include <QSlider>
#include <QStackedWidget>
#include <QStyle>
#include <QTimer>

namespace {

// Resolution of both the slider and the indexing progress. In a log of 50,000 lines one slider
// step is 50 lines.
constexpr int sliderSteps = 1000;
constexpr int labelWidth = 240;

// The widest of the texts, as the widget would need it.
int widestText(const QWidget *widget, const QStringList &texts)
{
    int widest = 0;
    for (const QString &text : texts)
        widest = qMax(widest, widget->fontMetrics().horizontalAdvance(text));
    return widest;
}

// Groups digits the English way whatever the system's locale, so 99999999 becomes 99,999,999 and
// the width reserved for the position label is measured in the form that is shown.
QString number(qint64 n)
{
    return QLocale(QLocale::English).toString(n);
}

} // namespace

ReplayBar::ReplayBar(QWidget *parent)
    : QWidget(parent)
    , session(new SessionReplay(this))
    , refreshTimer(new QTimer(this))
    , lineIndex(new SessionLogIndex(this))
{
    setObjectName(QStringLiteral("replayBar"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);

    label = new QLabel(this);
    label->setObjectName(QStringLiteral("replayLabel"));
    label->setFixedWidth(labelWidth);
    row->addWidget(label);

    speedBox = new QComboBox(this);
    speedBox->setObjectName(QStringLiteral("replaySpeedBox"));
    speedBox->addItem(tr("At once"), 0);
    speedBox->addItem(tr("×1"), 1);
    speedBox->addItem(tr("×10"), 10);
    speedBox->addItem(tr("×100"), 100);
    speedBox->setToolTip(tr("Pace of the replay: at once, or the recorded pace sped up"));
    // The session takes the new pace first, since the choice may also call for the index. play()
    // blocks this signal, because it starts the replay at the chosen pace itself.
    connect(speedBox, &QComboBox::currentIndexChanged, this, [this] {
        session->setSpeed(speed());
        indexIfAtOnce();
    });
    row->addWidget(speedBox);

    pauseButton = new QPushButton(tr("Pause"), this);
    pauseButton->setObjectName(QStringLiteral("replayPauseButton"));
    pauseButton->setCheckable(true);
    // Wide enough for either text, so that switching does not move the buttons after it.
    const int padding = pauseButton->sizeHint().width()
                        - pauseButton->fontMetrics().horizontalAdvance(pauseButton->text());
    // The padding is what the size hint adds around the text: a hint of 80 for a text 45 wide
    // leaves 35, to which the wider of the two texts is added.
    pauseButton->setFixedWidth(padding + widestText(pauseButton, {tr("Pause"), tr("Resume")}));
    pauseButton->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_P));
    pauseButton->setToolTip(tr("Pause or resume the replay (Ctrl+P)"));
    connect(pauseButton, &QPushButton::toggled, this, &ReplayBar::onPauseToggled);
    row->addWidget(pauseButton);

    restartButton = new QPushButton(tr("Restart"), this);
    restartButton->setObjectName(QStringLiteral("replayRestartButton"));
    restartButton->setToolTip(tr("Clear the views and play the log again from its start"));
    connect(restartButton, &QPushButton::clicked, this, &ReplayBar::restart);
    row->addWidget(restartButton);

    // The slider and, while the file is indexed, the indexing's progress with its cancel take
    // turns in one place.
    seekOrIndex = new QStackedWidget(this);
    seekOrIndex->setObjectName(QStringLiteral("replaySeekOrIndex"));
    seekOrIndex->setFixedWidth(160);
    slider = new QSlider(Qt::Horizontal, seekOrIndex);
    slider->setObjectName(QStringLiteral("replaySlider"));
    slider->setRange(0, sliderSteps);
    slider->setPageStep(sliderSteps / 20);
    slider->setToolTip(tr("Go to a line of the log: what comes before it is shown at once"));
    // Dragging alone does not seek; the seek comes once, when the handle is let go.
    connect(slider, &QSlider::sliderReleased, this, &ReplayBar::seekToSlider);
    // Clicks beside the handle and keys move it in steps; the value is set after the action.
    connect(slider, &QSlider::actionTriggered, this, [this](int action) {
        // SliderMove is left out because a drag ends in sliderReleased. The zero timer runs the
        // seek from the event loop, when value() already holds the new position.
        if (action != QAbstractSlider::SliderMove && action != QAbstractSlider::SliderNoAction)
            QTimer::singleShot(0, this, &ReplayBar::seekToSlider);
    });
    seekOrIndex->addWidget(slider);
    auto *indexPage = new QWidget(seekOrIndex);
    auto *indexRow = new QHBoxLayout(indexPage);
    indexRow->setContentsMargins(0, 0, 0, 0);
    indexRow->setSpacing(2);
    indexProgress = new QProgressBar(indexPage);
    indexProgress->setObjectName(QStringLiteral("replayIndexProgress"));
    indexProgress->setRange(0, sliderSteps);
    indexProgress->setFormat(tr("Indexed %p%"));
    indexProgress->setToolTip(tr("How much of the log the raw view shows already"));
    indexRow->addWidget(indexProgress, 1);
    cancelButton = new QPushButton(tr("Stop"), indexPage);
    cancelButton->setObjectName(QStringLiteral("replayCancelButton"));
    cancelButton->setToolTip(tr("Stop reading the log: the views keep what they have"));
    connect(cancelButton, &QPushButton::clicked, this, &ReplayBar::cancel);
    indexRow->addWidget(cancelButton);
    seekOrIndex->addWidget(indexPage);
    row->addWidget(seekOrIndex);

    positionLabel = new QLabel(this);
    positionLabel->setObjectName(QStringLiteral("replayPositionLabel"));
    // Room for two eight-digit line numbers with their separators.
    positionLabel->setFixedWidth(widestText(
            positionLabel, {tr("Line %1 of %2").arg(number(99999999), number(99999999))}));
    row->addWidget(positionLabel);

    closeButton = new QPushButton(tr("✕"), this);
    closeButton->setObjectName(QStringLiteral("replayCloseButton"));
    closeButton->setFont(buttonSymbolFont(closeButton->font()));
    closeButton->setMaximumWidth(28);
    closeButton->setToolTip(tr("End the replay; the views keep what it showed"));
    connect(closeButton, &QPushButton::clicked, this, &ReplayBar::closeReplay);
    row->addWidget(closeButton);

    refreshTimer->setSingleShot(true);
    refreshTimer->setInterval(100);
    connect(refreshTimer, &QTimer::timeout, this, &ReplayBar::refresh);
    connect(session, &SessionReplay::progressed, this, &ReplayBar::refreshSoon);
    // The end is shown at once rather than after the timer's delay.
    connect(session, &SessionReplay::finished, this, &ReplayBar::refresh);
    connect(session, &SessionReplay::readFailed, this, [this](const QString &message) {
        label->setToolTip(message);
    });
    connect(lineIndex, &SessionLogIndex::progressed, this, &ReplayBar::refreshSoon);
    connect(lineIndex, &SessionLogIndex::finished, this, &ReplayBar::refresh);
    connect(lineIndex, &SessionLogIndex::grew, this, &ReplayBar::rawSourceGrew);
    // A clear in the file: the raw view reads the index anew, from its new first line.
    connect(lineIndex, &SessionLogIndex::restarted, this, [this] {
        if (indexShown)
            emit rawSourceChanged(lineIndex);
    });
    connect(lineIndex, &SessionLogIndex::readFailed, this, [this](const QString &message) {
        label->setToolTip(message);
    });
    // Hidden until play() has opened a log.
    hide();
}

int ReplayBar::speed() const
{
    return speedBox->currentData().toInt();
}

bool ReplayBar::play(const QString &path, int speedChoice)
{
    return play(QStringList{path}, speedChoice);
}

// When the files cannot be opened, the bar is closed: a replay that was playing stops and
// activeChanged(false) goes out, even if no replay was active before.
bool ReplayBar::play(const QStringList &paths, int speedChoice)
{
    if (!session->open(paths)) {
        closeReplay();
        return false;
    }
    // A pace the box does not offer, such as 5, is not found (-1) and falls back to the first
    // entry, at once.
    const int index = speedBox->findData(speedChoice);
    {
        // The box changes silently, or its handler would act on the session before restart()
        // starts it.
        const QSignalBlocker block(speedBox);
        speedBox->setCurrentIndex(index < 0 ? 0 : index);
    }
    show();
    // Sent before restart(), so that listeners know of the replay before rawSourceChanged()
    // reaches them.
    emit activeChanged(true);
    restart();
    return true;
}

// The function is kept and asked again each time openIndex() reads the file, so a change in its
// answer counts from the next start.
void ReplayBar::setIndexOptions(
        std::function<SessionLogIndex::Options(const QString &path)> options)
{
    indexOptions = std::move(options);
}

// Played at once, the raw view shows the file from its index, which is read anew with every
// start; paced, the lines go into the raw view as into the others.
void ReplayBar::openIndex()
{
    if (speed() != 0 || !indexable()) {
        releaseIndex();
        return;
    }
    const SessionLogIndex::Options options
            = indexOptions ? indexOptions(session->fileName()) : SessionLogIndex::Options();
    // The raw view lets go of the index (and stops searching it) before it is read anew.
    if (indexShown) {
        // Cleared before the signal, so that a slot asking showsIndex() gets the new answer and a
        // restart reported by the index meanwhile is not passed on.
        indexShown = false;
        emit rawSourceChanged(nullptr);
    }
    // If the file cannot be indexed, the raw view stays with its own lines, as it was already told
    // above if it had shown the index.
    if (!lineIndex->open(session->fileName(), options)) {
        releaseIndex();
        return;
    }
    indexShown = true;
    seekOrIndex->setCurrentIndex(1);
    emit rawSourceChanged(lineIndex);
}

// The index shows one file: the merged lines of several have no index.
bool ReplayBar::indexable() const
{
    return session->fileNames().size() == 1;
}

// Can be called at any time, also when no index is shown; then no signal goes out. Otherwise the
// raw view is told to let go first and the index closes after that, so that the view does not read
// from a closed one.
void ReplayBar::releaseIndex()
{
    seekOrIndex->setCurrentIndex(0);
    if (!indexShown) {
        lineIndex->close();
        return;
    }
    indexShown = false;
    emit rawSourceChanged(nullptr);
    lineIndex->close();
}

void ReplayBar::cancel()
{
    // Set before the two calls, so that a refresh they set off already counts the replay as ended.
    // indexShown stays as it is: the raw view keeps the lines indexed so far.
    cancelled = true;
    lineIndex->cancel();
    session->stop();
    refresh();
}

void ReplayBar::restart()
{
    if (session->fileName().isEmpty())
        return;
    {
        // Unchecked silently, since onPauseToggled() would act on the session. That handler also
        // changes the text, so the text is set here by hand.
        const QSignalBlocker block(pauseButton);
        pauseButton->setChecked(false);
        pauseButton->setText(tr("Pause"));
    }
    cancelled = false;
    openIndex();
    session->start(speed());
    refresh();
}

// Does not release the index: a raw view that shows it keeps its source after the bar is gone,
// until releaseIndex() is called or another replay starts.
void ReplayBar::closeReplay()
{
    session->stop();
    hide();
    emit activeChanged(false);
}

void ReplayBar::onPauseToggled(bool paused)
{
    pauseButton->setText(paused ? tr("Resume") : tr("Pause"));
    session->setPaused(paused);
    // The pace may have been set to at once during the pause, when no index is opened; resuming
    // makes up for it.
    indexIfAtOnce();
    refresh();
}

// Playing at once from now on (not while paused): the raw view shows the whole file, the
// others are fed on. The other way round, the raw view keeps what it shows.
void ReplayBar::indexIfAtOnce()
{
    // The last test keeps the index from being read anew: going from at once to ×10 leaves it
    // shown, so going back to at once finds it still there.
    if (speed() == 0 && indexable() && session->isRunning() && !session->isPaused() && !indexShown)
        openIndex();
}

void ReplayBar::seekToSlider()
{
    const qint64 total = session->lineCount();
    // Without counted lines there is nowhere to go. If the handle is held when the zero timer
    // fires, its release will seek instead.
    if (total <= 0 || slider->isSliderDown())
        return;
    // Rounds to the nearest line: step 333 of 1000 in 2500 lines is 832.5, which becomes 833. Step
    // 1000 gives the total itself.
    const qint64 line = (qint64(slider->value()) * total + sliderSteps / 2) / sliderSteps;
    if (line == session->position())
        return;
    // A seek plays the rest of the file too, once it was done or cancelled.
    pauseButton->setEnabled(true);
    cancelled = false;
    session->seekToLine(line);
    refresh();
}

// The order of the tests decides: a replay cancelled just as it reached the end reads cancelled,
// not done. One that runs again after a cancel is no longer called cancelled.
QString ReplayBar::stateText() const
{
    const QString name = session->displayName();
    if (cancelled && !session->isRunning())
        return tr("Replay: %1 (cancelled)").arg(name);
    if (!session->isRunning() && session->atEnd())
        return tr("Replay: %1 (done)").arg(name);
    if (session->isPaused())
        return tr("Replay: %1 (paused)").arg(name);
    return tr("Replay: %1").arg(name);
}

// A running timer is left alone; restarting it with each report would put the refresh off for as
// long as reports come faster than its interval.
void ReplayBar::refreshSoon()
{
    if (!refreshTimer->isActive())
        refreshTimer->start();
}

void ReplayBar::refresh()
{
    // A refresh still waiting would only repeat this one.
    refreshTimer->stop();
    const QString text = stateText();
    label->setText(label->fontMetrics().elidedText(text, Qt::ElideMiddle, label->width()));
    QStringList files;
    for (const QString &file : session->fileNames())
        files << QDir::toNativeSeparators(QFileInfo(file).absoluteFilePath());
    const QString where = files.join(u'\n');
    // If the label had to shorten its text, the tooltip gives the full text above the paths.
    label->setToolTip(text == label->text() ? where : text + u'\n' + where);
    // A session that is not running but neither at its end nor cancelled does not count as done,
    // so its pause button stays enabled.
    const bool done = !session->isRunning() && (session->atEnd() || cancelled);
    pauseButton->setEnabled(!done);
    const qint64 size = lineIndex->fileSize();
    // With 3 MB of 12 MB indexed the value is 250, shown as 25%. A size of zero counts as fully
    // indexed, which also avoids dividing by it.
    indexProgress->setValue(size > 0 ? int(lineIndex->bytesIndexed() * sliderSteps / size)
                                     : sliderSteps);
    // The slider comes back as soon as the indexing ends, even though the raw view goes on showing
    // the index.
    seekOrIndex->setCurrentIndex(indexShown && lineIndex->isIndexing() ? 1 : 0);
    // A disabled button must not stay pressed and read "Resume". The session is not told, as there
    // is nothing left to resume.
    if (done && pauseButton->isChecked()) {
        const QSignalBlocker block(pauseButton);
        pauseButton->setChecked(false);
        pauseButton->setText(tr("Pause"));
    }

    const qint64 total = session->lineCount();
    const qint64 at = qMin(session->position(), total);
    // The ellipsis marks a total that may still grow.
    const QString of = session->isLineCountComplete() ? number(total) : number(total) + u'…';
    positionLabel->setText(tr("Line %1 of %2").arg(number(at), of));
    if (!slider->isSliderDown()) {
        const QSignalBlocker block(slider);
        slider->setValue(total > 0 ? int(at * sliderSteps / total) : 0);
    }
}
