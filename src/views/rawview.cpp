#include "rawview.h"
#include "buttonfont.h"
#include "logdocumentlayout.h"
#include "steadyscrollbar.h"

#include "textprotocol.h"
#include "timestamp.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDateTime>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QShortcut>
#include <QTabWidget>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace {

const QRegularExpression &tagPattern = TextProtocol::tagPattern();

const QColor timeColor(0x60, 0x60, 0x60);
const QColor tagColor(0x56, 0xb6, 0xc2);
const QColor textColor(0xd4, 0xd4, 0xd4);
const QString notFoundStyle = QStringLiteral("background: #5c2222;");

QTextCharFormat foreground(const QColor &color)
{
    QTextCharFormat format;
    format.setForeground(color);
    return format;
}

// The line as the pane shows it. A text cursor turns CR, U+2029 and the frame markers into
// block breaks and U+2028 into a line break, which would split one line over several rows
// without a time stamp; they are shown as visible symbols inside the line instead.
QString paneText(const QString &line)
{
    const auto breaks = [](QChar c) {
        const char16_t u = c.unicode();
        return u == u'\r' || u == 0x2028 || u == 0x2029 || u == 0xfdd0 || u == 0xfdd1;
    };
    if (std::none_of(line.cbegin(), line.cend(), breaks))
        return line;
    QString shown = line;
    for (QChar &c : shown) {
        if (c == u'\r')
            c = QChar(0x240d);
        else if (breaks(c))
            c = QChar(0x2424);
    }
    return shown;
}

constexpr int dayMs = 24 * 3600 * 1000;

} // namespace

RawView::RawView(QWidget *parent)
    : QWidget(parent)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->setSpacing(4);

    auto *toolRow = new QHBoxLayout;
    layout->addLayout(toolRow, 0);
    toolRow->addWidget(new QLabel(tr("Search:"), this));

    searchEdit = new QLineEdit(this);
    searchEdit->setPlaceholderText(tr("Search…"));
    searchEdit->setClearButtonEnabled(true);
    connect(searchEdit, &QLineEdit::textChanged, this, &RawView::onSearch);
    connect(searchEdit, &QLineEdit::returnPressed, this, &RawView::findNext);
    toolRow->addWidget(searchEdit, 1);

    prevButton = new QPushButton(tr("▲"), this);
    prevButton->setMaximumWidth(28);
    prevButton->setFont(buttonSymbolFont(prevButton->font()));
    prevButton->setToolTip(tr("Previous match (Shift+F3)"));
    connect(prevButton, &QPushButton::clicked, this, &RawView::findPrevious);
    toolRow->addWidget(prevButton);

    nextButton = new QPushButton(tr("▼"), this);
    nextButton->setMaximumWidth(28);
    nextButton->setFont(buttonSymbolFont(nextButton->font()));
    nextButton->setToolTip(tr("Next match (F3 / Enter)"));
    connect(nextButton, &QPushButton::clicked, this, &RawView::findNext);
    toolRow->addWidget(nextButton);

    autoScrollCheck = new QCheckBox(tr("Auto-scroll"), this);
    autoScrollCheck->setChecked(true);
    connect(autoScrollCheck, &QCheckBox::toggled, this, &RawView::onAutoScrollToggled);
    toolRow->addWidget(autoScrollCheck);

    deltaCheck = new QCheckBox(tr("Δ ms"), this);
    deltaCheck->setObjectName(QStringLiteral("deltaCheck"));
    deltaCheck->setToolTip(
            tr("Show the time since the previous line in milliseconds instead of the clock"));
    connect(deltaCheck, &QCheckBox::toggled, this, &RawView::onDeltaToggled);
    toolRow->addWidget(deltaCheck);

    counterLabel = new QLabel(tr("Lines: %1").arg(0), this);
    // A label of fixed size does not ask its row to be laid out again for each new text, which
    // repainted the whole tab with every pass; opaque, it repaints nothing behind it. It grows
    // only when a count needs more room.
    counterLabel->setFixedSize(qMax(90, counterLabel->sizeHint().width()),
                               counterLabel->sizeHint().height());
    counterLabel->setAutoFillBackground(true);
    toolRow->addWidget(counterLabel);

    copyButton = new QPushButton(tr("📋 Copy"), this);
    copyButton->setFont(buttonTextFont(copyButton->font()));
    copyButton->setToolTip(tr("Copy all raw output to clipboard"));
    connect(copyButton, &QPushButton::clicked, this, &RawView::copyToClipboard);
    toolRow->addWidget(copyButton);

    clearButton = new QPushButton(tr("Clear"), this);
    connect(clearButton, &QPushButton::clicked, this, &RawView::clear);
    toolRow->addWidget(clearButton);

    auto *next = new QShortcut(QKeySequence(Qt::Key_F3), this);
    next->setContext(Qt::WindowShortcut);
    connect(next, &QShortcut::activated, this, &RawView::findNext);
    auto *previous = new QShortcut(QKeySequence(Qt::SHIFT | Qt::Key_F3), this);
    previous->setContext(Qt::WindowShortcut);
    connect(previous, &QShortcut::activated, this, &RawView::findPrevious);

    output = new QPlainTextEdit(this);
    auto *document = new QTextDocument(output);
    document->setDocumentLayout(new LogDocumentLayout(document));
    output->setDocument(document);
    output->setReadOnly(true);
    output->setLineWrapMode(QPlainTextEdit::NoWrap);
    output->setMaximumBlockCount(0);
    // Nothing is ever edited here: an undo record per insertion would only cost memory.
    output->document()->setUndoRedoEnabled(false);
    output->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    output->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    QFont font(QStringLiteral("Monospace"), 10);
    font.setStyleHint(QFont::Monospace, QFont::PreferDefault);
    output->setFont(font);
    QPalette pal = output->palette();
    pal.setBrush(QPalette::All, QPalette::Base, QColor(0x1e, 0x1e, 0x1e));
    pal.setBrush(QPalette::All, QPalette::Text, textColor);
    output->setPalette(pal);
    output->setVerticalScrollBar(new SteadyScrollBar(Qt::Vertical, output));
    output->setHorizontalScrollBar(new SteadyScrollBar(Qt::Horizontal, output));
    // Both bars are always shown, so a range change has nothing to show or hide; yet the scroll
    // area answers every one by laying out its bars again, which raises both and repaints them
    // whole, with every line. A scroll area without that slot is left as it is.
    if (output->metaObject()->indexOfSlot("_q_showOrHideScrollBars()") >= 0) {
        for (QScrollBar *each : {output->verticalScrollBar(), output->horizontalScrollBar()}) {
            disconnect(
                    each, SIGNAL(rangeChanged(int, int)), output, SLOT(_q_showOrHideScrollBars()));
        }
    }
    QScrollBar *bar = output->verticalScrollBar();
    connect(bar, &QScrollBar::valueChanged, this, &RawView::onScrollValueChanged);
    // Wheel, arrow and page keys, clicks and drags on the bar all arrive as slider actions; the
    // target position is already set when the action is announced. However small, a move of
    // the user's away from the bottom leaves it.
    connect(bar, &QScrollBar::actionTriggered, this, [this, bar](int action) {
        if (action != QAbstractSlider::SliderNoAction && bar->sliderPosition() < bar->maximum())
            leaveBottom();
    });
    layout->addWidget(output, 1);

    passTimer = new QTimer(this);
    passTimer->setSingleShot(true);
    passTimer->setInterval(0);
    connect(passTimer, &QTimer::timeout, this, &RawView::applyPending);
}

void RawView::appendLine(const QString &line, const QSet<QString> &suppressedTags)
{
    queueLine(line,
              tagOf(line),
              TimeStamp::localTimeOfDay(QDateTime::currentMSecsSinceEpoch()),
              suppressedTags);
}

void RawView::appendLineAt(const QString &line,
                           const QString &stamp,
                           const QSet<QString> &suppressedTags)
{
    queueLine(line, tagOf(line), TimeStamp::timeOfDay(stamp), suppressedTags);
}

void RawView::appendParsedLine(const QString &line,
                               const QString &tag,
                               int timeOfDay,
                               const QSet<QString> &suppressedTags)
{
    queueLine(line, tag, timeOfDay, suppressedTags);
}

void RawView::appendSentLine(const QString &marker, int timeOfDay)
{
    ReceivedLine line;
    line.kind = ReceivedLine::Sent;
    line.text = marker;
    line.timeOfDay = timeOfDay;
    queue(std::move(line));
}

void RawView::appendReceived(const ReceivedLine &line, const QSet<QString> &suppressedTags)
{
    if (line.kind != ReceivedLine::Sent && !line.tag.isEmpty()
        && suppressedTags.contains(line.tag)) {
        ++hiddenLines;
        return;
    }
    queue(line);
}

void RawView::queue(ReceivedLine line)
{
    ++lineCounter;
    line.text = paneText(line.text);
    pending.append(std::move(line));
    if (!passTimer->isActive())
        passTimer->start();
}

// The line's tag in upper case, as the receive pipeline finds it; empty for a line without one.
QString RawView::tagOf(const QString &line)
{
    // A line without '[' cannot be a tag line.
    if (!line.contains(u'['))
        return QString();
    const QRegularExpressionMatch match = tagPattern.match(line);
    return match.hasMatch() ? match.captured(1).toUpper() : QString();
}

void RawView::queueLine(const QString &line,
                        const QString &tag,
                        int time,
                        const QSet<QString> &suppressedTags)
{
    // The tag serves both the filter and the colour.
    if (!tag.isEmpty() && suppressedTags.contains(tag)) {
        ++hiddenLines;
        return;
    }
    ReceivedLine item;
    item.text = line;
    item.tag = tag;
    item.timeOfDay = time;
    queue(std::move(item));
}

void RawView::applyPending()
{
    if (pendingHead >= pending.size())
        return;
    static const QTextCharFormat timeFormat = foreground(timeColor);
    static const QTextCharFormat tagFormat = foreground(tagColor);
    static const QTextCharFormat plainFormat = foreground(textColor);
    static const QTextCharFormat sentFormat = foreground(QColor::fromRgb(sentColor));

    QTextCursor cursor(output->document());
    cursor.movePosition(QTextCursor::End);
    cursor.beginEditBlock();
    qsizetype lines = 0;
    qsizetype chars = 0;
    // A hidden pane holds back no repaint of its own: it takes larger passes.
    const qsizetype scale = output->isVisible() ? 1 : hiddenPassScale;
    while (pendingHead < pending.size() && lines < maxLinesPerPass * scale
           && (lines == 0
               || chars + pending.at(pendingHead).text.size() <= maxCharsPerPass * scale)) {
        ReceivedLine &next = pending[pendingHead++];
        chars += next.text.size();
        ++lines;
        const QTextCharFormat &format = next.kind == ReceivedLine::Sent ? sentFormat
                                        : !next.tag.isEmpty()           ? tagFormat
                                                                        : plainFormat;
        const int time = next.timeOfDay;
        lineTimes.append(time);
        if (time >= 0) {
            if (showDelta) {
                cursor.insertText(stampRun(time, lastTime), timeFormat);
            } else {
                // Lines read together share their stamp, and its text.
                if (time != runTime) {
                    runTime = time;
                    run = stampRun(time, -1);
                }
                cursor.insertText(run, timeFormat);
            }
            lastTime = time;
        }
        if (next.text.size() <= displayRowLength) {
            next.text.append(u'\n');
            cursor.insertText(next.text, format);
        } else {
            static const QString indent(shownStampLength, u' ');
            for (qsizetype at = 0; at < next.text.size(); at += displayRowLength) {
                if (at > 0) {
                    cursor.block().setUserState(continuationState);
                    cursor.insertText(indent, timeFormat);
                }
                cursor.insertText(next.text.mid(at, displayRowLength), format);
                cursor.insertText(QStringLiteral("\n"), format);
            }
            // The next line starts a row of its own.
            cursor.block().setUserState(-1);
        }
        next = ReceivedLine();
    }
    cursor.endEditBlock();
    // The counter counts every line handed in, also those still waiting.
    showCount();
    const bool done = pendingHead >= pending.size();
    if (done) {
        pending.clear();
        pendingHead = 0;
    } else {
        passTimer->start();
    }
    scrollToBottom();
    if (done)
        emit caughtUp();
}

void RawView::showCount()
{
    const QString text = tr("Lines: %1").arg(lineCounter);
    // Only a longer text can need more room: the label's size hint lays out its text anew.
    const bool longer = text.size() > counterLabel->text().size();
    counterLabel->setText(text);
    if (longer) {
        const int needed = counterLabel->sizeHint().width();
        if (needed > counterLabel->width())
            counterLabel->setFixedWidth(needed);
    }
}

void RawView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Once the tab widget has laid out its page.
    QMetaObject::invokeMethod(this, &RawView::matchCounterBackground, Qt::QueuedConnection);
}

void RawView::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange)
        matchCounterBackground();
}

// Nothing between the counter and the tab widget holding the view paints: the tab widget's
// page, drawn by its style, is what shows around the counter (the window's colour elsewhere).
void RawView::matchCounterBackground()
{
    QWidget *behind = parentWidget();
    while (behind && !qobject_cast<QTabWidget *>(behind))
        behind = behind->parentWidget();
    QColor color = palette().color(QPalette::Window);
    if (behind) {
        const QRect area(counterLabel->mapTo(behind, QPoint()), counterLabel->size());
        QImage image(area.size(), QImage::Format_RGB32);
        image.fill(color);
        behind->render(&image, QPoint(), QRegion(area), QWidget::DrawWindowBackground);
        color = image.pixelColor(image.width() / 2, image.height() / 2);
    }
    if (counterLabel->palette().color(QPalette::Window) == color)
        return;
    QPalette counterPalette = counterLabel->palette();
    counterPalette.setColor(QPalette::Window, color);
    counterLabel->setPalette(counterPalette);
}

void RawView::applyAllPending()
{
    while (pendingHead < pending.size())
        applyPending();
    passTimer->stop();
}

void RawView::clear()
{
    passTimer->stop();
    pending.clear();
    pendingHead = 0;
    output->clear();
    lineTimes.clear();
    lastTime = -1;
    hiddenLines = 0;
    lineCounter = 0;
    showCount();
    emit caughtUp();
}

void RawView::onSearch(const QString &text)
{
    if (text.isEmpty()) {
        searchEdit->setStyleSheet(QString());
        return;
    }
    applyAllPending();
    QTextCursor cursor = output->textCursor();
    cursor.movePosition(QTextCursor::Start);
    output->setTextCursor(cursor);
    showSearchResult(findText(text, false));
}

void RawView::onScrollValueChanged(int value)
{
    if (!ownScroll && value < output->verticalScrollBar()->maximum() - 5)
        leaveBottom();
}

void RawView::leaveBottom()
{
    autoScroll = false;
    autoScrollCheck->setChecked(false);
}

void RawView::onAutoScrollToggled(bool enabled)
{
    autoScroll = enabled;
    if (enabled)
        scrollToBottom();
}

void RawView::copyToClipboard()
{
    applyAllPending();
    QApplication::clipboard()->setText(paneContents(), QClipboard::Clipboard);
}

// The pane's text with every line whole: rows that continue a long line join the one before.
QString RawView::paneContents() const
{
    QString text;
    const QTextDocument *doc = output->document();
    for (QTextBlock block = doc->begin(); block.isValid(); block = block.next()) {
        if (block.userState() == continuationState) {
            text += QStringView(block.text()).mid(shownStampLength);
            continue;
        }
        if (block != doc->begin())
            text += u'\n';
        text += block.text();
    }
    return text;
}

QString RawView::stampRun(int time, int previous) const
{
    if (!showDelta)
        return QStringLiteral("[%1]  ").arg(TimeStamp::ofTimeOfDay(time));
    if (previous < 0)
        return QStringLiteral("[%1 ms]  ").arg(QStringLiteral("—"), 9);
    // Stamps carry no date: a line before the previous one in the day is on the next day.
    const int delta = (time - previous + dayMs) % dayMs;
    return QStringLiteral("[%1 ms]  ").arg(QStringLiteral("+%1").arg(delta), 9);
}

void RawView::onDeltaToggled(bool enabled)
{
    applyAllPending();
    showDelta = enabled;
    static const QTextCharFormat timeFormat = foreground(timeColor);
    QTextDocument *document = output->document();
    QTextCursor cursor(document);
    cursor.beginEditBlock();
    int previous = -1;
    QTextBlock block = document->begin();
    for (qsizetype i = 0; i < lineTimes.size() && block.isValid(); ++i, block = block.next()) {
        // The rows that continue a long line carry no stamp of their own.
        while (block.isValid() && block.userState() == continuationState)
            block = block.next();
        if (!block.isValid())
            break;
        const int time = lineTimes.at(i);
        if (time < 0)
            continue;
        // Both forms of the stamp end in the first "]  " of the line.
        const qsizetype runLength = block.text().indexOf(QLatin1String("]  ")) + 3;
        cursor.setPosition(block.position());
        cursor.setPosition(block.position() + int(runLength), QTextCursor::KeepAnchor);
        cursor.insertText(stampRun(time, previous), timeFormat);
        previous = time;
    }
    cursor.endEditBlock();
}

void RawView::setPaneShown(bool shown)
{
    output->setVisible(shown);
    if (shown)
        scrollToBottom();
}

QString RawView::exportText()
{
    applyAllPending();
    const QTextCursor cursor = output->textCursor();
    if (cursor.hasSelection())
        return cursor.selection().toPlainText();
    return paneContents();
}

void RawView::findNext()
{
    const QString text = searchEdit->text();
    if (text.isEmpty())
        return;
    applyAllPending();
    showSearchResult(findText(text, false));
}

void RawView::findPrevious()
{
    const QString text = searchEdit->text();
    if (text.isEmpty())
        return;
    applyAllPending();
    showSearchResult(findText(text, true));
}

bool RawView::findText(const QString &text, bool backward)
{
    if (text.isEmpty())
        return false;
    const QTextDocument::FindFlags flags
            = backward ? QTextDocument::FindBackward : QTextDocument::FindFlags();
    QTextDocument *doc = output->document();
    QTextCursor found = doc->find(text, output->textCursor(), flags);
    if (found.isNull()) {
        QTextCursor from(doc);
        from.movePosition(backward ? QTextCursor::End : QTextCursor::Start);
        found = doc->find(text, from, flags);
    }
    if (found.isNull())
        return false;
    // The match is an earlier line as soon as the next line arrives: the view stays at it.
    if (autoScroll)
        leaveBottom();
    output->setTextCursor(found);
    return true;
}

void RawView::showSearchResult(bool found)
{
    searchEdit->setStyleSheet(found ? QString() : notFoundStyle);
}

void RawView::scrollToBottom()
{
    if (autoScroll) {
        QScrollBar *bar = output->verticalScrollBar();
        ownScroll = true;
        bar->setValue(bar->maximum());
        ownScroll = false;
    }
}
