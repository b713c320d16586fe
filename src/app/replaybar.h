#pragma once

#include "sessionlogindex.h"

#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>

class LineSource;
class QComboBox;
class QProgressBar;
class QLabel;
class QPushButton;
class QSlider;
class QStackedWidget;
class QTimer;
class SessionReplay;

// The controls of a replay in the status bar: which file (or files) plays and how far, its pace,
// pause and resume, restart, a slider to go to any line of the file, and the close button. Its
// widgets have fixed widths, so no change of a text moves a button under the mouse. The bar
// owns the replay; the window wires what it plays into the views. Played at once, the file is
// also indexed for the raw view, which shows it whole from the index while the replay feeds the
// other views; a progress bar and a cancel button follow the indexing.
class ReplayBar : public QWidget
{
    Q_OBJECT

public:
    explicit ReplayBar(QWidget *parent = nullptr);

    SessionReplay *replay() const { return session; }
    SessionLogIndex *index() const { return lineIndex; }
    // What an index of the file shows, asked when one is opened (the tag filter, the sent lines,
    // the replay's heading).
    void setIndexOptions(std::function<SessionLogIndex::Options(const QString &path)> options);
    // Whether the raw view shows the index.
    bool showsIndex() const { return indexShown; }
    // The raw view takes lines of its own again: the index goes.
    void releaseIndex();
    // Opens the file and plays it from its start at speed (0: at once, otherwise that many
    // times the recorded pace), showing the bar; false (see SessionReplay::errorString) when
    // the file cannot be replayed.
    bool play(const QString &path, int speed);
    // The same for several files played as one timeline (one file: as above). Several files are
    // not indexed: played at once, their merged lines go to every view as they come.
    bool play(const QStringList &paths, int speed);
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
    // The raw view is to show this source (the index of the file played at once), or its own
    // lines again (nullptr); the index shown has more lines.
    void rawSourceChanged(const LineSource *source);
    void rawSourceGrew();

private:
    void onPauseToggled(bool paused);
    void seekToSlider();
    void refresh();
    void refreshSoon();
    void openIndex();
    void indexIfAtOnce();
    void cancel();
    bool indexable() const;

    SessionReplay *session = nullptr;
    QLabel *label = nullptr;
    QComboBox *speedBox = nullptr;
    QPushButton *pauseButton = nullptr;
    QPushButton *restartButton = nullptr;
    QStackedWidget *seekOrIndex = nullptr;
    QSlider *slider = nullptr;
    QLabel *positionLabel = nullptr;
    QPushButton *closeButton = nullptr;
    QProgressBar *indexProgress = nullptr;
    QPushButton *cancelButton = nullptr;
    std::function<SessionLogIndex::Options(const QString &path)> indexOptions;
    bool indexShown = false;
    bool cancelled = false;
    // Progress is shown at most this often: a repaint per pass of a fast replay costs.
    QTimer *refreshTimer = nullptr;
    SessionLogIndex *lineIndex = nullptr;
};
