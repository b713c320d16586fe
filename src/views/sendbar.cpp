#include "sendbar.h"
#include "buttonfont.h"
#include "dialogparts.h"

#include <QClipboard>
#include <QComboBox>
#include <QDialog>
#include <QFont>
#include <QFormLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QIcon>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <algorithm>
#include <iterator>
#include <limits>

namespace {

const char *const lineEndings[] = {"", "\n", "\r\n", "\r"};

int hexDigit(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9')
        return u - u'0';
    if (u >= u'a' && u <= u'f')
        return u - u'a' + 10;
    if (u >= u'A' && u <= u'F')
        return u - u'A' + 10;
    return -1;
}

bool isLineBreak(QChar c)
{
    const char16_t u = c.unicode();
    return u == u'\n' || u == u'\r' || u == 0x2028 || u == 0x2029;
}

bool hasLineBreak(const QString &text)
{
    return std::any_of(text.cbegin(), text.cend(), isLineBreak);
}

// The lines of a text: CR LF, LF, CR and the Unicode line and paragraph separators each end
// one. Empty lines at the end are dropped: text copied from an editor often ends in a line
// break, and that is no line of its own to send.
QStringList splitLines(const QString &text)
{
    QStringList lines;
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (!isLineBreak(text.at(i)))
            continue;
        lines.append(text.mid(start, i - start));
        if (text.at(i) == u'\r' && i + 1 < text.size() && text.at(i + 1) == u'\n')
            ++i;
        start = i + 1;
    }
    lines.append(text.mid(start));
    while (!lines.isEmpty() && lines.constLast().isEmpty())
        lines.removeLast();
    return lines;
}

// A small filled circle in the colour 0xRRGGBB, for an item of the target choice.
QIcon colourDot(quint32 colour, int size)
{
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor::fromRgb(colour & 0xffffff));
    painter.drawEllipse(QRectF(1, 1, size - 2, size - 2));
    return QIcon(pixmap);
}

} // namespace

SendBar::SendBar(QWidget *parent)
    : QWidget(parent)
    , buttonLabel(Config().buttonLabel)
    , buttonCode(Config().buttonCode)
{
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(6, 4, 6, 4);

    pauseButton = new QPushButton(buttonLabel, this);
    // The label is the user's; a symbol in it renders like the program's own.
    pauseButton->setFont(buttonTextFont(pauseButton->font()));
    pauseButton->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(pauseButton, &QPushButton::clicked, this, &SendBar::onPauseClicked);
    connect(pauseButton,
            &QPushButton::customContextMenuRequested,
            this,
            &SendBar::onPauseContextMenu);
    layout->addWidget(pauseButton, 0);

    inputEdit = new QLineEdit(this);
    inputEdit->setPlaceholderText(tr("Text eingeben und Enter drücken, um über UART zu senden…"));
    // QLineEdit would silently cut typed or pasted text at 32,767 characters; what is sent must
    // be what was entered.
    inputEdit->setMaxLength(std::numeric_limits<int>::max());
    connect(inputEdit, &QLineEdit::returnPressed, this, &SendBar::onSendClicked);
    // Line breaks reach the line through a paste (keys, context menu, middle click) or a drop.
    connect(inputEdit, &QLineEdit::textEdited, this, &SendBar::onTextEdited);
    inputEdit->installEventFilter(this);
    layout->addWidget(inputEdit, 1);

    // After the input line, so that appearing it only narrows the line: the buttons stay.
    targetCombo = new QComboBox(this);
    targetCombo->setObjectName(QStringLiteral("targetCombo"));
    targetCombo->setToolTip(tr("Link, an den gesendet wird"));
    targetCombo->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    const int dotSize = targetCombo->fontMetrics().height() / 2 + 2;
    targetCombo->setIconSize(QSize(dotSize, dotSize));
    targetCombo->hide();
    connect(targetCombo, &QComboBox::activated, this, &SendBar::onTargetChosen);
    layout->addWidget(targetCombo, 0);

    sendButton = new QPushButton(tr("Senden"), this);
    connect(sendButton, &QPushButton::clicked, this, &SendBar::onSendClicked);
    layout->addWidget(sendButton, 0);

    lineEndingCombo = new QComboBox(this);
    lineEndingCombo->addItem(tr("kein Zeilenende"));
    lineEndingCombo->addItem(tr("\\n (LF)"));
    lineEndingCombo->addItem(tr("\\r\\n (CRLF)"));
    lineEndingCombo->addItem(tr("\\r (CR)"));
    lineEndingCombo->setCurrentIndex(Config().lineEnding);
    lineEndingCombo->setToolTip(
            tr("Zeilenende, das an den über die Eingabezeile\ngesendeten Text angehängt wird"));
    connect(lineEndingCombo, &QComboBox::currentIndexChanged, this, &SendBar::configChanged);
    layout->addWidget(lineEndingCombo, 0);

    updateButton();
    setConnected(false);
}

SendBar::~SendBar() = default;

SendBar::Config SendBar::config() const
{
    return Config{buttonLabel, buttonCode, lineEndingCombo->currentIndex(), history()};
}

void SendBar::setConfig(const Config &config)
{
    buttonLabel = config.buttonLabel.isEmpty() ? tr("Pause") : config.buttonLabel;
    buttonCode = config.buttonCode;
    updateButton();
    if (config.lineEnding >= 0 && config.lineEnding < lineEndingCombo->count()) {
        const QSignalBlocker quiet(lineEndingCombo);
        lineEndingCombo->setCurrentIndex(config.lineEnding);
    }
    setHistory(config.history);
}

QByteArray SendBar::decodeEscapes(const QString &code)
{
    QByteArray out;
    out.reserve(code.size());
    const qsizetype length = code.size();
    qsizetype i = 0;
    while (i < length) {
        const QChar unit = code.at(i);
        if (unit == u'\\' && i + 1 < length && code.at(i + 1).unicode() < 256) {
            const char16_t next = code.at(i + 1).unicode();
            switch (next) {
            case u'0':
                out.append('\0');
                i += 2;
                continue;
            case u'\\':
                out.append('\\');
                i += 2;
                continue;
            case u'n':
                out.append('\n');
                i += 2;
                continue;
            case u'r':
                out.append('\r');
                i += 2;
                continue;
            case u't':
                out.append('\t');
                i += 2;
                continue;
            case u'x':
                // Exactly two hexadecimal digits: a sign, a blank or a single digit is no
                // escape, though a number parser would take them.
                if (i + 3 < length) {
                    const int high = hexDigit(code.at(i + 2));
                    const int low = hexDigit(code.at(i + 3));
                    if (high >= 0 && low >= 0) {
                        out.append(char(high * 16 + low));
                        i += 4;
                        continue;
                    }
                }
                break;
            default:
                break;
            }
        }
        // A surrogate pair is converted as one character: on its own, each half would become a
        // replacement character and the typed character would be lost.
        if (unit.isHighSurrogate() && i + 1 < length && code.at(i + 1).isLowSurrogate()) {
            out.append(QStringView(code).mid(i, 2).toUtf8());
            i += 2;
            continue;
        }
        out.append(QStringView(&unit, 1).toUtf8());
        ++i;
    }
    return out;
}

void SendBar::updateButton()
{
    pauseButton->setText(buttonLabel);
    if (targetCombo->count() > 1) {
        pauseButton->setToolTip(
                tr("Sendet über UART an %2: %1\n(Rechtsklick zum Ändern)")
                        .arg(buttonCode, targetCombo->currentData(Qt::ToolTipRole).toString()));
    } else {
        pauseButton->setToolTip(
                tr("Sendet über UART: %1\n(Rechtsklick zum Ändern)").arg(buttonCode));
    }
}

void SendBar::setTargets(const SourceLabels &labels, int current)
{
    // A long name is cut: the choice never widens the bar beyond a few characters.
    const QFontMetrics metrics = targetCombo->fontMetrics();
    const int nameCap = metrics.averageCharWidth() * 16;
    int chosen = -1;
    {
        const QSignalBlocker quiet(targetCombo);
        targetCombo->clear();
        for (qsizetype slot = 0; slot < labels.size(); ++slot) {
            const SourceLabel &label = labels.at(slot);
            if (label.name.isEmpty())
                continue;
            targetCombo->addItem(colourDot(label.colour, targetCombo->iconSize().width()),
                                 metrics.elidedText(label.name, Qt::ElideRight, nameCap),
                                 int(slot));
            targetCombo->setItemData(targetCombo->count() - 1, label.name, Qt::ToolTipRole);
            if (slot == current || chosen < 0)
                chosen = targetCombo->count() - 1;
        }
        if (chosen >= 0)
            targetCombo->setCurrentIndex(chosen);
    }
    targetCombo->setVisible(targetCombo->count() > 1);
    updateButton();
    setTarget(chosen >= 0 ? targetCombo->itemData(chosen).toInt() : qMax(0, current));
}

void SendBar::onTargetChosen(int index)
{
    updateButton();
    setTarget(targetCombo->itemData(index).toInt());
}

void SendBar::setTarget(int slot)
{
    if (slot == targetSlot)
        return;
    targetSlot = slot;
    emit targetChanged(slot);
}

void SendBar::setConnected(bool connected)
{
    pauseButton->setEnabled(connected);
    inputEdit->setEnabled(connected);
    sendButton->setEnabled(connected);
}

void SendBar::onPauseClicked()
{
    emit sendRequested(decodeEscapes(buttonCode));
}

void SendBar::onPauseContextMenu(const QPoint &pos)
{
    QMenu menu(this);
    QAction *action = menu.addAction(tr("Code konfigurieren…"));
    connect(action, &QAction::triggered, this, &SendBar::configureButton);
    menu.exec(pauseButton->mapToGlobal(pos));
}

void SendBar::onSendClicked()
{
    const QString text = inputEdit->text();
    if (text.isEmpty())
        return;
    sendLines(text);
}

// Every line of the text goes out on its own with the chosen line ending and into the history;
// the input line is empty afterwards.
void SendBar::sendLines(const QString &text)
{
    const int ending = lineEndingCombo->currentIndex();
    const char *end
            = ending >= 0 && ending < int(std::size(lineEndings)) ? lineEndings[ending] : "";
    bool added = false;
    const QStringList lines = splitLines(text);
    for (const QString &line : lines) {
        QByteArray bytes = line.toUtf8();
        bytes.append(end);
        // An empty line inside the text is its line ending alone; with none, it is nothing.
        if (!bytes.isEmpty())
            emit sendRequested(bytes);
        if (!line.isEmpty() && addToHistory(line))
            added = true;
    }
    // setText, not clear(): it also empties the undo history, so Ctrl+Z cannot bring back (and
    // with its line breaks send again) what was just sent.
    inputEdit->setText(QString());
    historyIndex = sentLines.size();
    draft.clear();
    if (added)
        emit historyChanged();
}

// Whether the line was added: the one sent just before is not kept again.
bool SendBar::addToHistory(const QString &line)
{
    if (!sentLines.isEmpty() && sentLines.constLast() == line)
        return false;
    sentLines.append(line);
    while (sentLines.size() > maxHistory)
        sentLines.removeFirst();
    return true;
}

void SendBar::setHistory(const QStringList &lines)
{
    sentLines.clear();
    for (const QString &line : lines) {
        if (!line.isEmpty() && !hasLineBreak(line))
            addToHistory(line);
    }
    historyIndex = sentLines.size();
    draft.clear();
}

// step -1 is one line older (Up), +1 one newer (Down); past the newest is the line being typed.
void SendBar::walkHistory(int step)
{
    const qsizetype target = historyIndex + step;
    if (target < 0 || target > sentLines.size())
        return;
    if (historyIndex == sentLines.size())
        draft = inputEdit->text();
    historyIndex = target;
    inputEdit->setText(historyIndex == sentLines.size() ? draft : sentLines.at(historyIndex));
}

void SendBar::onTextEdited(const QString &text)
{
    if (hasLineBreak(text))
        sendLines(text);
}

bool SendBar::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != inputEdit || event->type() != QEvent::KeyPress)
        return QWidget::eventFilter(watched, event);
    auto *key = static_cast<QKeyEvent *>(event);
    const Qt::KeyboardModifiers modifiers = key->modifiers() & ~Qt::KeypadModifier;
    if ((key->key() == Qt::Key_Up || key->key() == Qt::Key_Down) && modifiers == Qt::NoModifier) {
        walkHistory(key->key() == Qt::Key_Up ? -1 : 1);
        return true;
    }
    if (key->matches(QKeySequence::Paste)) {
        // Put together here rather than left to the line, which is not documented to keep the
        // line breaks of what it pastes.
        const QString pasted = QGuiApplication::clipboard()->text();
        if (!hasLineBreak(pasted))
            return false;
        QString text = inputEdit->text();
        qsizetype at = inputEdit->cursorPosition();
        if (inputEdit->hasSelectedText()) {
            at = inputEdit->selectionStart();
            text.remove(at, inputEdit->selectedText().size());
        }
        text.insert(at, pasted);
        sendLines(text);
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void SendBar::configureButton()
{
    auto *dialog = new QDialog(this);
    dialog->setWindowTitle(tr("Button konfigurieren"));
    dialog->setMinimumWidth(380);

    auto *layout = new QVBoxLayout(dialog);
    DialogParts::addHint(layout,
                         tr("Der Code wird beim Klick als Rohbytes über UART gesendet.<br>"
                            "Escape-Sequenzen werden unterstützt: "
                            "<tt>\\n \\r \\t \\\\ \\xHH</tt>"));

    auto *form = new QFormLayout;
    auto *labelEdit = new QLineEdit(buttonLabel, dialog);
    form->addRow(tr("Beschriftung:"), labelEdit);
    auto *codeEdit = new QLineEdit(buttonCode, dialog);
    QFont mono(QStringLiteral("Monospace"));
    mono.setStyleHint(QFont::Monospace);
    codeEdit->setFont(mono);
    form->addRow(tr("Code:"), codeEdit);
    layout->addLayout(form);

    DialogParts::addOkCancel(layout, dialog);

    if (dialog->exec() == QDialog::Accepted) {
        buttonLabel = labelEdit->text().trimmed();
        if (buttonLabel.isEmpty())
            buttonLabel = tr("Pause");
        buttonCode = codeEdit->text();
        updateButton();
        emit configChanged();
    }
    dialog->deleteLater();
}
