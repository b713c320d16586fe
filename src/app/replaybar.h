#pragma once

#include <QString>
#include <QWidget>

class QComboBox;
class QLabel;
class QPushButton;
class QSlider;
class QTimer;
class SessionReplay;

// The controls of a replay in the status bar: which file plays and how far it is, its pace,
// pause and resume, restart, a slider to go to any line of the file, and the close button. Its
// widgets have fixed widths, so no change of a text moves a button under the mouse. The bar
// owns the replay; the window wires what it plays into the views.
class ReplayBar : public QWidget
{
    Q_OBJECT

public:
    explicit ReplayBar(QWidget *parent = nullptr);

    SessionReplay *replay() const { return session; }
    // Opens the file and plays it from its start at speed (0: at once, otherwise that many
    // times the recorded pace), showing the bar; false (see SessionReplay::errorString) when
    // the file cannot be replayed.
    bool play(const QString &path, int speed);
    // The speed chosen in the bar.
    int speed() const;
    void restart();
    // Ends the replay and hides the bar; the views keep what it showed.
    void closeReplay();
    // The label's text: the file, and whether the replay is paused or done.
    QString stateText() const;

signals:
    // A replay is played (the bar shows), or has ended (the bar is hidden).
    void activeChanged(bool active);

private:
    void onPauseToggled(bool paused);
    void seekToSlider();
    void refresh();
    void refreshSoon();

    SessionReplay *session = nullptr;
    QLabel *label = nullptr;
    QComboBox *speedBox = nullptr;
    QPushButton *pauseButton = nullptr;
    QPushButton *restartButton = nullptr;
    QSlider *slider = nullptr;
    QLabel *positionLabel = nullptr;
    QPushButton *closeButton = nullptr;
    // Progress is shown at most this often: a repaint per pass of a fast replay costs.
    QTimer *refreshTimer = nullptr;
};
