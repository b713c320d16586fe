#pragma once

#include "sourcelabel.h"

#include <QHash>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QWidget>

#include <utility>

class QTimer;
class QVBoxLayout;
class TagOverflowPanel;
class TagPanel;

// The tag monitor: one TagPanel per tag of each source, stacked in order of first arrival, each
// fed with every later value of its tag from its source. At most maxPanels panels; the tags
// beyond them share one overflow panel at the bottom. A tag keeps its place and its folding for
// the session: after a clear its new panel goes where the old one was among the others. While
// more than one source is named, each panel's title names its source.
class TagWidget : public QWidget
{
    Q_OBJECT

public:
    static constexpr int maxPanels = 64;
    // Tags whose place is remembered across clears; later ones go below them.
    static constexpr qsizetype maxRememberedTags = 4096;
    // Panels created in one pass of the event loop: a panel costs about a millisecond to build
    // and another to show, so a burst of new names is spread over passes. The values of a tag
    // waiting for its panel wait with it.
    static constexpr int maxNewPanelsPerPass = 8;

    explicit TagWidget(QWidget *parent = nullptr);

    // The tag's panel; nullptr while it waits for its pass or when the tag is in the overflow.
    TagPanel *panel(const QString &tag) const { return panels.value({0, tag}); }
    TagPanel *panel(const QString &tag, int source) const { return panels.value({source, tag}); }
    TagOverflowPanel *overflowPanel() const { return overflow; }
    // The panels in the order they are shown, top to bottom.
    QList<TagPanel *> panelsInOrder() const;
    // Values handed in that no panel has applied yet, also those waiting for their panel.
    qsizetype waitingCount() const;
    // The name a panel of the source shows in its title: empty while the sources are not named.
    QString shownSourceName(int source) const;

signals:
    // A panel's "Export CSV…" was pressed.
    void historyExportRequested(const QString &tag, int source);

public slots:
    void handleTag(const QString &tag, const QString &value, int source = 0);
    // A value with the time stamp it was given, for the panel's history (TagPanel::updateAt).
    void
    handleTagAt(const QString &tag, const QString &value, const QString &stamp, int source = 0);
    void clearAll();
    void removeTag(const QString &tag, int source = 0);
    // The names and colours of the sources; the panels there are take their new titles.
    void setSources(const SourceLabels &labels);

signals:
    // A panel's "Plot" was chosen for one value of its tag.
    void plotRequested(const QString &tag, const QString &field, int source);
    // Every value handed in is applied now (or was cleared away).
    void caughtUp();

private:
    using Key = std::pair<int, QString>; // source, tag

    struct Waiting
    {
        int source = 0;
        QString tag;
        QString value;
        QString stamp;
        bool stamped = false;
    };

    void route(int source, const QString &tag, const QString &value, const QString *stamp);
    void give(TagPanel *panel, const Waiting &item);
    TagPanel *createPanel(const Key &key);
    void onPass();
    qsizetype placeOf(const Key &key);
    void forget(TagPanel *panel);
    void reportIfCaughtUp();

    QMap<Key, TagPanel *> panels;
    QVBoxLayout *panelLayout = nullptr;
    TagOverflowPanel *overflow = nullptr;
    // The place of each tag that had a panel, in order of its first panel, and the folded ones.
    QHash<Key, qsizetype> places;
    QSet<Key> collapsedTags;
    // Values of tags whose panel waits for a pass, in order of arrival, and those tags.
    QList<Waiting> waiting;
    QSet<Key> waitingTags;
    SourceLabels sources;
    int createdThisPass = 0;
    QTimer *passTimer = nullptr;
};
