#pragma once

#include <QByteArray>
#include <QPoint>
#include <QString>
#include <QWidget>

class QComboBox;
class QLineEdit;
class QPushButton;

// The strip along the bottom of the window through which the user sends bytes to the target:
// a one-click button with a configurable code and an input line with a chosen line ending.
class SendBar : public QWidget
{
    Q_OBJECT

public:
    explicit SendBar(QWidget *parent = nullptr);
    ~SendBar() override;

    // Turns a code in escape syntax (\n \r \t \0 \\ \xHH) into the bytes it stands for.
    static QByteArray decodeEscapes(const QString &code);

    // Puts buttonLabel on pauseButton and rebuilds its tooltip from buttonCode.
    void updateButton();

    QPushButton *pauseButton = nullptr;
    QLineEdit *inputEdit = nullptr;
    QPushButton *sendButton = nullptr;
    // Its current index (0 none, 1 LF, 2 CRLF, 3 CR) is the stored line-ending choice.
    QComboBox *lineEndingCombo = nullptr;
    QString buttonLabel;
    // The one-click button's bytes in escape syntax, as the user typed them.
    QString buttonCode;

signals:
    void sendRequested(const QByteArray &data);
    void configChanged();

public slots:
    void setConnected(bool connected);
    void onPauseClicked();
    void onPauseContextMenu(const QPoint &pos);
    void onSendClicked();
    void configureButton();
};
