/*
 * Draws one link session as a small row in the status bar: a coloured dot, a name, a short state
 * and two warning marks. follow() reads the session once and then connects its signals, whose
 * handlers store what they are told in this widget's fields. setState(), showLabel() and
 * showMarks() each redraw their own part and finish by having the tooltip rebuilt, so a field must
 * be set before they are called. Renaming, recolouring and closing go out as signals; the label
 * itself changes only through setLabel().
 */
#include "linkindicator.h"

#include "linksession.h"
#include "statusbar.h"

#include <QColor>
#include <QColorDialog>
#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QStringList>

namespace {

QString colourStyle(quint32 colour)
{
    return QStringLiteral("color: %1;").arg(QColor::fromRgb(colour & 0xffffff).name());
}

// 950, 12k, 3M: a count in at most four characters.
QString compactCount(qint64 count)
{
    // Integer division cuts instead of rounding, which keeps the text short: 999999 gives 999k,
    // where rounding would give 1000k.
    if (count < 1000)
        return QString::number(count);
    if (count < 1000 * 1000)
        return QStringLiteral("%1k").arg(count / 1000);
    if (count < 1000 * 1000 * 1000)
        return QStringLiteral("%1M").arg(count / (1000 * 1000));
    return QStringLiteral("%1G").arg(count / (1000 * 1000 * 1000));
}

} // namespace

LinkIndicator::LinkIndicator(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("linkIndicator"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(3);
    dot = new QLabel(QStringLiteral("●"), this);
    row->addWidget(dot);
    nameLabel = new QLabel(this);
    nameLabel->setObjectName(QStringLiteral("linkIndicatorName"));
    row->addWidget(nameLabel);
    stateLabel = new QLabel(this);
    stateLabel->setObjectName(QStringLiteral("linkIndicatorState"));
    // Wide enough for the usual states, so that the indicators after it do not move as it
    // changes.
    int widest = 0;
    // The 99 allows for attempts of up to two digits. This sets a minimum only, so a longer text
    // still widens the label.
    for (const QString &text :
         {tr("connected"), tr("connecting"), tr("closed"), tr("reconnecting %1").arg(99)})
        widest = qMax(widest, stateLabel->fontMetrics().horizontalAdvance(text));
    stateLabel->setMinimumWidth(widest);
    row->addWidget(stateLabel);
    // The marks are a few characters; the tooltip says what they stand for.
    logMark = new QLabel(tr("⚠"), this);
    logMark->setObjectName(QStringLiteral("linkIndicatorLogMark"));
    logMark->setStyleSheet(QStringLiteral("color: #f66151;"));
    logMark->hide();
    row->addWidget(logMark);
    notShownMark = new QLabel(this);
    notShownMark->setObjectName(QStringLiteral("linkIndicatorNotShownMark"));
    notShownMark->setStyleSheet(QStringLiteral("color: #e5a50a;"));
    notShownMark->hide();
    row->addWidget(notShownMark);
    setState(State::Closed);
    showLabel();
}

int LinkIndicator::nameWidth() const
{
    return nameLabel->fontMetrics().averageCharWidth() * 9;
}

void LinkIndicator::follow(LinkSession *session)
{
    // Every connection made below has this widget as its context, so one call drops them all, the
    // lambdas included. Without it, following the same session again would run each handler twice
    // per signal.
    if (followed)
        disconnect(followed, nullptr, this, nullptr);
    followed = session;
    // These describe the session just left; kept, they would show one link's failure under
    // another.
    retryText.clear();
    logFailure.clear();
    resumeAvailable = false;
    notShown = 0;
    if (!session) {
        setState(State::Closed);
        showMarks();
        return;
    }
    // Read before setState(), which already puts the count in the tooltip. An open link is tested
    // first, so it shows as connected even if its request still stands.
    notShown = session->linesNotShown();
    if (session->linkOpen())
        setState(State::Connected);
    else if (session->linkRequested())
        setState(State::Connecting);
    else
        setState(State::Closed);

    connect(session, &LinkSession::connectRequested, this, [this] { setState(State::Connecting); });
    connect(session, &LinkSession::opened, this, [this] {
        retryText.clear();
        setState(State::Connected);
    });
    connect(session, &LinkSession::closed, this, [this] { setState(State::Closed); });
    connect(session, &LinkSession::reconnecting, this, [this](int attempt) {
        setState(State::Reconnecting, attempt);
    });
    connect(session, &LinkSession::retryStatus, this, [this](const QString &message) {
        retryText = message;
        updateToolTip();
    });
    connect(session, &LinkSession::retryCleared, this, &LinkIndicator::onRetryCleared);
    connect(session, &LinkSession::logFailed, this, [this](const QString &message) {
        logFailure = message;
        showMarks();
    });
    connect(session, &LinkSession::logCleared, this, [this] {
        logFailure.clear();
        showMarks();
    });
    connect(session, &LinkSession::logResumeAvailable, this, [this](bool available) {
        resumeAvailable = available;
        updateToolTip();
    });
    connect(session, &LinkSession::notShownChanged, this, [this](qint64 total) {
        // The signal carries a running total, so it replaces the count instead of being added to
        // it.
        notShown = total;
        showMarks();
    });
    showMarks();
}

void LinkIndicator::onRetryCleared()
{
    retryText.clear();
    // The retries have stopped; a new request has announced itself as connecting before.
    if (linkState == State::Reconnecting)
        setState(State::Closed);
    else
        updateToolTip();
}

void LinkIndicator::setLabel(const SourceLabel &label)
{
    shownLabel = label;
    showLabel();
}

QString LinkIndicator::shownName() const
{
    return nameLabel->text();
}

QString LinkIndicator::stateText() const
{
    switch (linkState) {
    case State::Connected:
        return tr("connected");
    case State::Connecting:
        return tr("connecting");
    case State::Reconnecting:
        return tr("reconnecting %1").arg(retryAttempt);
    case State::Closed:
        break;
    }
    return tr("closed");
}

void LinkIndicator::setState(State state, int attempt)
{
    linkState = state;
    // The number is dropped for other states, which is how attempt() comes to be 0 outside
    // reconnecting. Both fields are set before stateText() reads them.
    retryAttempt = state == State::Reconnecting ? attempt : 0;
    stateLabel->setText(stateText());
    switch (state) {
    case State::Connected:
        stateLabel->setStyleSheet(QStringLiteral("color: #4ec94e;"));
        break;
    case State::Connecting:
    case State::Reconnecting:
        stateLabel->setStyleSheet(QStringLiteral("color: #e5a50a;"));
        break;
    case State::Closed:
        stateLabel->setStyleSheet(QString());
        break;
    }
    updateToolTip();
}

void LinkIndicator::showLabel()
{
    dot->setStyleSheet(colourStyle(shownLabel.colour));
    const QString cut
            = nameLabel->fontMetrics().elidedText(shownLabel.name, Qt::ElideRight, nameWidth());
    nameLabel->setText(cut);
    // The minimum is the smaller of the label's size hint and three average characters. At 7
    // pixels a character the name may take up to 63 pixels and be squeezed to 21, while a label
    // with a hint of 15 keeps its 15.
    nameLabel->setMaximumWidth(nameWidth());
    // Where the bar has no room for every link at its width, names give way first (clipped).
    nameLabel->setMinimumWidth(
            qMin(nameLabel->sizeHint().width(), nameLabel->fontMetrics().averageCharWidth() * 3));
    updateToolTip();
}

void LinkIndicator::showMarks()
{
    logMark->setVisible(logFailed());
    // At zero the old text may stay, since the mark is hidden below. 12345 reads ⋯12k here and
    // 12,345 in the tooltip.
    if (notShown > 0)
        notShownMark->setText(tr("⋯%1").arg(compactCount(notShown)));
    notShownMark->setVisible(notShown > 0);
    updateToolTip();
}

// Rebuilds the whole text from the fields on each call. followed becomes null by itself when the
// session is deleted; a rebuild after that leaves out the link's address and reports no log.
void LinkIndicator::updateToolTip()
{
    QStringList lines;
    lines << shownLabel.name;
    if (followed) {
        const LinkSettings &settings = followed->settings();
        if (!settings.address().isEmpty())
            lines << StatusBar::nameOf(settings);
    }
    switch (linkState) {
    case State::Connected:
        lines << StatusBar::tr("● Connected");
        break;
    case State::Connecting:
        lines << tr("Connecting…");
        break;
    case State::Reconnecting:
        lines << StatusBar::tr("⟳ Reconnecting… (attempt %1)").arg(retryAttempt);
        break;
    case State::Closed:
        lines << StatusBar::tr("○ Disconnected");
        break;
    }
    if (!retryText.isEmpty())
        lines << retryText;
    const QString logPath = followed ? followed->settings().logPath : QString();
    // The path is tested first, so the failure text is listed only beside the path it concerns.
    if (logPath.isEmpty())
        lines << tr("No session log");
    else if (logFailed())
        lines << tr("Session log: %1 (failed)").arg(logPath) << logFailure;
    else
        lines << tr("Session log: %1").arg(logPath);
    if (notShown > 0)
        lines << StatusBar::tr("Lines not shown: %1")
                         .arg(QLocale(QLocale::English).toString(notShown));
    setToolTip(lines.join(QLatin1Char('\n')));
}

void LinkIndicator::contextMenuEvent(QContextMenuEvent *event)
{
    // exec() runs its own event loop, so signals of the session are handled while the menu is open
    // and the session may even be deleted. That is why followed is tested again before the resume.
    QMenu menu(this);
    QAction *rename = menu.addAction(tr("Rename…"));
    QAction *recolour = menu.addAction(tr("Colour…"));
    QAction *close = menu.addAction(tr("Disconnect"));
    close->setEnabled(followed && followed->linkInUse());
    // Stays null when the entry is not offered; chosen is not null once past the early return, so
    // the two cannot match by mistake.
    QAction *resume = nullptr;
    if (resumeAvailable && followed) {
        menu.addSeparator();
        resume = menu.addAction(StatusBar::tr("Resume logging"));
    }
    // What was chosen runs after the menu has closed: a dialog does not open over it.
    QAction *chosen = menu.exec(event->globalPos());
    if (!chosen)
        return;
    if (chosen == rename)
        askName();
    else if (chosen == recolour)
        askColour();
    else if (chosen == close)
        disconnectLink();
    else if (chosen == resume && followed)
        followed->resumeLog();
}

void LinkIndicator::disconnectLink()
{
    // Slots connected directly have run by the time emit returns, so the linkInUse() test below
    // sees the outcome of the request.
    emit closeRequested();
    // A link that is retried, not open, ends without a word from its session: the Disconnect
    // has ended its request already.
    if (followed && !followed->linkInUse()) {
        retryText.clear();
        setState(State::Closed);
    }
}

void LinkIndicator::askName()
{
    bool ok = false;
    const QString name
            = QInputDialog::getText(
                      this, tr("Rename link"), tr("Name:"), QLineEdit::Normal, shownLabel.name, &ok)
                      .trimmed();
    // Cancelling, an empty name and an unchanged one are dropped. The text is trimmed before the
    // comparison, so " Board " entered over "Board" sends nothing.
    if (ok && !name.isEmpty() && name != shownLabel.name)
        emit renameRequested(name);
}

void LinkIndicator::askColour()
{
    const QColor chosen = QColorDialog::getColor(QColor::fromRgb(shownLabel.colour & 0xffffff),
                                                 this,
                                                 tr("Link colour"),
                                                 QColorDialog::DontUseNativeDialog);
    // A cancelled dialog returns an invalid colour. rgb() comes with full alpha in the top byte,
    // which the mask removes: 0xff112233 is sent as 0x112233.
    if (chosen.isValid())
        emit recolourRequested(quint32(chosen.rgb()) & 0xffffff);
}
