#pragma once

#include "sourcelabel.h"

#include <QByteArray>
#include <QPoint>
#include <QString>
#include <QStringList>
#include <QWidget>

class QComboBox;
class QLineEdit;
class QPushButton;

// The strip along the bottom of the window through which the user sends bytes to the target:
// a one-click button with a configurable code and an input line with a chosen line ending. Up
// and Down in the input line walk the lines sent before; text with line breaks (pasted, for
// example) is sent as one line per line, each with the line ending. While several links can be
// chosen, a combo box beside the input line chooses the one both send to.
class SendBar : public QWidget
{
    Q_OBJECT

public:
    // What the bar remembers between runs; the defaults are a first start's.
    struct Config
    {
        QString buttonLabel = SendBar::tr("Pause");
        QString buttonCode = QStringLiteral("PAUSE\\n");
        // The index of lineEndingCombo: 0 none, 1 LF, 2 CRLF, 3 CR.
        int lineEnding = 1;
        QStringList history;
    };

    explicit SendBar(QWidget *parent = nullptr);
    ~SendBar() override;

    Config config() const;
    // Takes remembered values as the bar's own rules allow: an empty label is "Pause", a line
    // ending that is none of the choices leaves the current one, the history is cleaned up as
    // setHistory() does. Emits nothing.
    void setConfig(const Config &config);

    // Turns a code in escape syntax (\n \r \t \0 \\ \xHH) into the bytes it stands for.
    static QByteArray decodeEscapes(const QString &code);

    // Puts buttonLabel on pauseButton and rebuilds its tooltip from buttonCode.
    void updateButton();

    // The lines sent from the input line, oldest first: at most maxHistory, no line twice in a
    // row.
    static constexpr qsizetype maxHistory = 100;
    QStringList history() const { return sentLines; }
    // Replaces the history (as stored), cleaned up as sending would have kept it; the input line
    // is back at what is being typed.
    void setHistory(const QStringList &lines);

    // The links that can be sent to: the named slots of labels, each with its name and a dot in
    // its colour; current is the slot to choose (else the first named one). The choice is
    // offered only while more than one slot is named. Emits targetChanged when target() changes.
    void setTargets(const SourceLabels &labels, int current);
    // The slot the bar sends to: the chosen one, the only one when one is named.
    int target() const { return targetSlot; }

    QPushButton *pauseButton = nullptr;
    QLineEdit *inputEdit = nullptr;
    QPushButton *sendButton = nullptr;
    // Its current index (0 none, 1 LF, 2 CRLF, 3 CR) is the stored line-ending choice.
    QComboBox *lineEndingCombo = nullptr;
    // Beside the input line while several links are offered; its items' data is the slot.
    QComboBox *targetCombo = nullptr;
    QString buttonLabel;
    // The one-click button's bytes in escape syntax, as the user typed them.
    QString buttonCode;

signals:
    void sendRequested(const QByteArray &data);
    void configChanged();
    // The history of sent lines has changed; the receiver stores it.
    void historyChanged();
    // The user or setTargets() chose another link to send to.
    void targetChanged(int slot);

public slots:
    void setConnected(bool connected);
    void onPauseClicked();
    void onPauseContextMenu(const QPoint &pos);
    void onSendClicked();
    void configureButton();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void sendLines(const QString &text);
    bool addToHistory(const QString &line);
    void walkHistory(int step);
    void onTextEdited(const QString &text);
    void onTargetChosen(int index);
    void setTarget(int slot);

    QStringList sentLines;
    // Where Up and Down stand in sentLines; sentLines.size() is the line being typed, which
    // draft keeps while an older line is shown.
    qsizetype historyIndex = 0;
    QString draft;
    int targetSlot = 0;
};
