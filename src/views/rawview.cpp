#include "rawview.h"
#include "addressscanner.h"
#include "buttonfont.h"
#include "elfdecoder.h"
#include "linesearch.h"

#include "textprotocol.h"
#include "timestamp.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDateTime>
#include <QHBoxLayout>
#include <QIODevice>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPixmap>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QShortcut>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

const QRegularExpression &tagPattern = TextProtocol::tagPattern();
const QString notFoundStyle = QStringLiteral("background: #5c2222;");

} // namespace

RawView::RawView(QWidget *parent)
    : QWidget(parent)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->setSpacing(4);

    toolRow = new QHBoxLayout;
    layout->addLayout(toolRow, 0);
    toolRow->addWidget(new QLabel(tr("Search:"), this));

    searchEdit = new QLineEdit(this);
    searchEdit->setPlaceholderText(tr("Search…"));
    searchEdit->setClearButtonEnabled(true);
    connect(searchEdit, &QLineEdit::textChanged, this, &RawView::onSearch);
    connect(searchEdit, &QLineEdit::returnPressed, this, &RawView::findNext);
    toolRow->addWidget(searchEdit, 1);

    // Where the match stands among all ("3 of 17"), once they are counted: of a fixed width, so
    // that no count lays out the row again.
    matchLabel = new QLabel(this);
    matchLabel->setObjectName(QStringLiteral("matchLabel"));
    matchLabel->setFixedWidth(
            matchLabel->fontMetrics().horizontalAdvance(tr("%1 of %2").arg(99999).arg(99999)));
    matchLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    toolRow->addWidget(matchLabel);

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

    output = new LogPane(this);
    output->setSource(&ownStore);
    output->setToolTipAt([this](const LogPane::Spot &spot) { return addressToolTip(spot); });
    QScrollBar *bar = output->verticalScrollBar();
    connect(bar, &QScrollBar::valueChanged, this, &RawView::onScrollValueChanged);
    // Wheel, arrow and page keys, clicks and drags on the bar all arrive as slider actions; the
    // target position is already set when the action is announced. However small, a move of
    // the user's away from the bottom leaves it.
    connect(bar, &QScrollBar::actionTriggered, this, [this, bar](int action) {
        if (action != QAbstractSlider::SliderNoAction && bar->sliderPosition() < bar->maximum())
            leaveBottom();
    });
    connect(output, &LogPane::grown, this, &RawView::showCount);
    connect(output, &LogPane::copyAllRequested, this, &RawView::copyToClipboard);
    layout->addWidget(output, 1);

    search = std::make_unique<LineSearch>();
    connect(search.get(), &LineSearch::found, this, &RawView::onFound);
    connect(search.get(), &LineSearch::counted, this, &RawView::onCounted);
}

RawView::~RawView()
{
    // The search thread reads the store: it stops before the store goes.
    search->cancel();
}

int RawView::lineCount() const
{
    // The rows of decodings under their lines are no lines of their own.
    if (other)
        return int(other->lineCount());
    if (named && sourced.filters())
        return int(sourced.lineCount() - sourced.decodedCount());
    return int(ownStore.lineCount() - decodedRows);
}

bool RawView::deltaShown() const
{
    return output->deltaShown();
}

const LineSource *RawView::shown() const
{
    return other ? other : own();
}

const LineSource *RawView::own() const
{
    if (named)
        return &sourced;
    return &ownStore;
}

void RawView::setSources(const SourceLabels &labels)
{
    search->cancel();
    matchLabel->clear();
    const bool wasNamed = named;
    named = namesSources(labels);
    sourceLabels = labels;
    sourced.setLabels(labels);
    // A source that has no name has no entry in the filter: its lines are shown.
    unsigned sources = sourced.shownSources();
    QList<quint32> colors;
    for (int i = 0; i < LineStore::maxSources; ++i) {
        const bool hasName = i < labels.size() && !labels.at(i).name.isEmpty();
        if (!named || !hasName)
            sources |= 1u << i;
        colors.append(i < labels.size() ? labels.at(i).colour : 0);
    }
    sourced.setShown(sources);
    output->setSourceColors(colors);
    if (named || wasNamed) {
        if (!sourceFilterButton) {
            sourceFilterButton = new QToolButton(this);
            sourceFilterButton->setObjectName(QStringLiteral("sourceFilterButton"));
            sourceFilterButton->setText(tr("Sources"));
            sourceFilterButton->setToolTip(tr("Show the lines of these sources"));
            sourceFilterButton->setPopupMode(QToolButton::InstantPopup);
            sourceFilterButton->setMenu(new QMenu(sourceFilterButton));
            toolRow->insertWidget(toolRow->indexOf(counterLabel), sourceFilterButton);
        }
        fillSourceFilter();
        sourceFilterButton->setVisible(named);
        if (!other)
            output->setSource(own());
        scrollToBottom();
        showCount();
    }
}

// One checkable entry for each named source, in its colour.
void RawView::fillSourceFilter()
{
    QMenu *menu = sourceFilterButton->menu();
    menu->clear();
    if (!named)
        return;
    const int side = menu->fontMetrics().height();
    for (int i = 0; i < std::min<int>(int(sourceLabels.size()), LineStore::maxSources); ++i) {
        const SourceLabel &label = sourceLabels.at(i);
        if (label.name.isEmpty())
            continue;
        QPixmap swatch(side, side);
        swatch.fill(QColor::fromRgb(label.colour));
        QAction *entry = menu->addAction(QIcon(swatch), label.name);
        entry->setObjectName(QStringLiteral("sourceFilter%1").arg(i));
        entry->setCheckable(true);
        entry->setChecked(sourced.isShown(i));
        connect(entry, &QAction::toggled, this, [this, i](bool on) { setSourceShown(i, on); });
    }
}

void RawView::setSourceShown(int source, bool visible)
{
    if (!named || source < 0 || source >= LineStore::maxSources
        || sourced.isShown(source) == visible)
        return;
    search->cancel();
    matchLabel->clear();
    const unsigned bit = 1u << source;
    sourced.setShown(visible ? sourced.shownSources() | bit : sourced.shownSources() & ~bit);
    if (sourceFilterButton) {
        const QString name = QStringLiteral("sourceFilter%1").arg(source);
        for (QAction *entry : sourceFilterButton->menu()->actions()) {
            if (entry->objectName() == name)
                entry->setChecked(visible);
        }
    }
    if (!other) {
        output->setSource(own());
        scrollToBottom();
    }
    showCount();
}

void RawView::showSource(const LineSource *source)
{
    search->cancel();
    matchLabel->clear();
    other = source;
    output->setSource(shown());
    scrollToBottom();
    showCount();
}

void RawView::sourceGrew()
{
    output->sourceGrew();
}

void RawView::appendLine(const QString &line, const QSet<QString> &suppressedTags, int source)
{
    appendParsedLine(line,
                     tagOf(line),
                     TimeStamp::localTimeOfDay(QDateTime::currentMSecsSinceEpoch()),
                     suppressedTags,
                     source);
}

void RawView::appendLineAt(const QString &line,
                           const QString &stamp,
                           const QSet<QString> &suppressedTags)
{
    appendParsedLine(line, tagOf(line), TimeStamp::timeOfDay(stamp), suppressedTags);
}

void RawView::appendParsedLine(const QString &line,
                               const QString &tag,
                               int timeOfDay,
                               const QSet<QString> &suppressedTags,
                               int source)
{
    // The tag serves both the filter and the colour.
    if (!tag.isEmpty() && suppressedTags.contains(tag)) {
        ++hiddenLines;
        return;
    }
    if (source == programSource)
        keep(line, tag, timeOfDay, LineKind::ProgramNotice, 0);
    else
        keep(line, tag, timeOfDay, LineKind::Received, source);
}

void RawView::appendSentLine(const QString &marker, int timeOfDay, int source)
{
    keep(marker, QString(), timeOfDay, LineKind::Sent, std::max(source, 0));
}

// The decoding of the code address under the mouse, with the files' whole paths.
QString RawView::addressToolTip(const LogPane::Spot &spot) const
{
    if (!elfDecoder || !elfDecoder->isReady() || spot.line >= shown()->lineCount())
        return QString();
    const StoredLine line = shown()->line(spot.line);
    if (line.kind == LineKind::Decoded)
        return QString();
    const qsizetype at = spot.offset - (line.timeOfDay >= 0 ? shownStampLength : 0);
    const QList<AddressScanner::Match> found = AddressScanner::scan(line.text);
    for (const AddressScanner::Match &match : found) {
        if (at < match.start || at >= match.start + match.length)
            continue;
        const std::optional<DecodedAddress> decoded = elfDecoder->decode(match.value);
        if (!decoded)
            return QString();
        QStringList text{decoded->summary()};
        for (const DecodedAddress::Frame &frame : decoded->frames) {
            if (!frame.file.isEmpty())
                text << tr("%1 at %2:%3").arg(frame.function, frame.file).arg(frame.line);
        }
        return text.join(u'\n');
    }
    return QString();
}

void RawView::appendDecoded(const QString &decoding,
                            const ReceivedLine &line,
                            const QSet<QString> &suppressedTags)
{
    // Under a line the filter hid there is nothing to explain.
    if (line.kind != ReceivedLine::Line
        || (!line.tag.isEmpty() && suppressedTags.contains(line.tag)))
        return;
    static const QString indent(shownStampLength, u' ');
    ++decodedRows;
    keep(indent + decoding, QString(), -1, LineKind::Decoded, std::max(line.source, 0));
}

void RawView::appendReceived(const ReceivedLine &line, const QSet<QString> &suppressedTags)
{
    if (line.kind == ReceivedLine::Sent)
        appendSentLine(line.text, line.timeOfDay, line.source);
    else
        appendParsedLine(line.text, line.tag, line.timeOfDay, suppressedTags, line.source);
}

void RawView::keep(const QString &text, const QString &tag, int time, LineKind kind, int source)
{
    ownStore.append(text, time, kind, tag, source);
    if (named)
        sourced.follow();
    if (!other) {
        output->noteLength(text.size() + (named ? sourced.columnWidth() : 0));
        output->sourceGrew();
    }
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

void RawView::showCount()
{
    const qint64 count = lineCount();
    if (count == countShown)
        return;
    countShown = count;
    const QString text = tr("Lines: %1").arg(count);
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

void RawView::clear()
{
    search->cancel();
    matchLabel->clear();
    ownStore.clear();
    sourced.reset();
    // A source shown in the store's place cannot lose its lines: the view shows its own again.
    other = nullptr;
    output->setSource(own());
    hiddenLines = 0;
    decodedRows = 0;
    showCount();
    emit caughtUp();
}

void RawView::onSearch(const QString &text)
{
    if (text.isEmpty()) {
        search->cancel();
        matchLabel->clear();
        searchEdit->setStyleSheet(QString());
        return;
    }
    output->clearSelection();
    findText(text, false, true);
}

void RawView::onScrollValueChanged(int value)
{
    if (!ownScroll && value < output->verticalScrollBar()->maximum() - 5)
        leaveBottom();
}

void RawView::leaveBottom()
{
    autoScroll = false;
    output->setFollowing(false);
    autoScrollCheck->setChecked(false);
}

void RawView::onAutoScrollToggled(bool enabled)
{
    autoScroll = enabled;
    output->setFollowing(enabled);
    if (enabled)
        scrollToBottom();
}

// The whole text in one string, as the clipboard takes it: reserved once for every line and
// filled in one pass.
void RawView::copyToClipboard()
{
    QApplication::clipboard()->setText(output->allText(), QClipboard::Clipboard);
}

void RawView::onDeltaToggled(bool enabled)
{
    output->setDeltaShown(enabled);
}

void RawView::setPaneShown(bool shown)
{
    output->setVisible(shown);
    if (shown)
        scrollToBottom();
}

QString RawView::exportText()
{
    return output->hasSelection() ? output->selectedText() : output->allText();
}

bool RawView::writeExport(QIODevice *out)
{
    if (output->hasSelection()) {
        const QByteArray text = output->selectedText().toUtf8();
        return out->write(text) == text.size();
    }
    return output->writeAll(out);
}

void RawView::findNext()
{
    const QString text = searchEdit->text();
    if (!text.isEmpty())
        findText(text, false, false);
}

void RawView::findPrevious()
{
    const QString text = searchEdit->text();
    if (!text.isEmpty())
        findText(text, true, false);
}

// From the top, or from the selection (from the caret without one): small sources at once, a
// large one on the search thread, whose answer comes back as onFound.
void RawView::findText(const QString &text, bool backward, bool fromTop)
{
    SearchHit from;
    if (!fromTop) {
        const LogPane::Spot start = output->selectionStart();
        const LogPane::Spot end = output->selectionEnd();
        from.line = start.line;
        from.start = start.offset;
        from.length = end.line == start.line ? end.offset - start.offset : 0;
        // A match that starts at the caret is the next one.
        if (!output->hasSelection() && !backward)
            --from.start;
    }
    const LineSource *source = shown();
    const qint64 count = source->lineCount();
    matchLabel->clear();
    if (count <= backgroundSearchLines) {
        search->cancel();
        const SearchHit hit = LineSearch::find(*source, count, text, from, backward);
        onFound(text, hit);
        if (hit.isValid()) {
            const SearchCount place = LineSearch::count(*source, count, text, hit);
            onCounted(text, place.ordinal, place.total);
        }
        return;
    }
    search->start(source, count, text, from, backward);
}

void RawView::onFound(const QString &needle, const SearchHit &hit)
{
    if (needle != searchEdit->text())
        return;
    if (hit.isValid()) {
        // The match is an earlier line as soon as the next line arrives: the view stays at it.
        if (autoScroll)
            leaveBottom();
        output->select(hit.line, hit.start, hit.length);
    }
    showSearchResult(hit.isValid());
}

void RawView::onCounted(const QString &needle, qint64 ordinal, qint64 total)
{
    if (needle != searchEdit->text() || total == 0)
        return;
    const QString text = tr("%1 of %2").arg(ordinal).arg(total);
    matchLabel->setText(
            matchLabel->fontMetrics().elidedText(text, Qt::ElideLeft, matchLabel->width()));
}

void RawView::showSearchResult(bool found)
{
    searchEdit->setStyleSheet(found ? QString() : notFoundStyle);
}

void RawView::scrollToBottom()
{
    if (autoScroll) {
        ownScroll = true;
        output->scrollToBottom();
        ownScroll = false;
    }
}
