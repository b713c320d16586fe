#pragma once

#include <QStatusBar>

class QHBoxLayout;
class QLabel;

// The window's status bar: the link state and the replay controls on the left, what the link
// and the video panel report on the right, and between them the transient messages of
// showMessage() in a label of their own. Everything sits in one permanent widget, so no
// message ever covers or hides the link state or the replay controls.
class StatusBar : public QStatusBar
{
    Q_OBJECT

public:
    explicit StatusBar(QWidget *parent = nullptr);

    // Left, after the ones added before.
    void addStateWidget(QWidget *widget);
    // Right, after the ones added before.
    void addInfoWidget(QWidget *widget);
    QLabel *messageLabel() const { return message; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // The message cut to the label's width, whole in its tooltip.
    void showMessageText();

    QHBoxLayout *row = nullptr;
    QLabel *message = nullptr;
    QString messageText;
    int stateCount = 0;
};
