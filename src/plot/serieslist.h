#pragma once

#include <QColor>
#include <QHash>
#include <QList>
#include <QString>
#include <QWidget>

#include "seriesstore.h"

#include <utility>
#include <vector>

class QLineEdit;
class QTreeWidget;
class QTreeWidgetItem;

// The list beside the plot that picks the series: it fills with the store's series in the order
// they first carried a number, under their tags (a tag of each source apart), narrowed by a filter
// and bounded (the rest summed up in one line). A tick chooses a series, which then has a colour of
// its own; the second column puts it on the right axis.
class SeriesList : public QWidget
{
    Q_OBJECT

public:
    explicit SeriesList(const SeriesStore &store, QWidget *parent = nullptr);

    // Lists the series that came to the store since the last call.
    void sync();
    // After the store was cleared: the listed series keep their places and ticks, so that a click
    // aimed at one finds it; those the list did not show are forgotten.
    void clear();
    // Ticks the series (listing it, whatever the filter says), and its right-axis box when asked;
    // also before it has carried a number.
    void choose(const SeriesStore::Key &key, bool rightAxis);
    // Brings the tooltips that count the NaN and infinite values up to date.
    void updateNonFinite();
    // The store's names of the sources changed: the tags' headings follow.
    void renameSources();

    // Series listed at most; the rest are summed up in one line until the filter narrows them
    // down.
    static constexpr int listLimit = 256;

signals:
    void seriesChosen(
            int source, const QString &tag, const QString &field, const QColor &colour, bool right);
    void seriesDropped(int source, const QString &tag, const QString &field);
    void axisChanged(int source, const QString &tag, const QString &field, bool right);

private:
    // A series the list knows, in the order it first came; kept across clears while listed.
    struct Known
    {
        SeriesStore::Key key;
        int index = -1; // in the store; -1 while it has carried nothing since the last clear
        QTreeWidgetItem *item = nullptr; // null while not listed
        quint64 nonFinite = 0;           // as the item's tooltip says
    };
    // A ticked series, in the order it was ticked.
    struct Chosen
    {
        SeriesStore::Key key;
        QColor colour;
        bool right = false;
    };

    int knownSeries(const SeriesStore::Key &key);
    QTreeWidgetItem *listKnown(int at);
    void placeKnown(int at);
    bool matchesFilter(const Known &known) const;
    void rebuildList();
    void updateMoreItem();
    void onItemChanged(QTreeWidgetItem *item, int column);
    qsizetype chosenAt(const SeriesStore::Key &key) const;
    QColor nextColour() const;

    const SeriesStore &store;
    std::vector<Known> known;
    QHash<SeriesStore::Key, int> knownAt;
    QList<int> listedKnown; // the known series that have an item
    QList<Chosen> chosen;
    int unlisted = 0; // known series the filter takes but the bound leaves out
    int synced = 0;   // store series already matched to the known ones
    QString filter;
    QLineEdit *filterEdit = nullptr;
    QTreeWidget *seriesTree = nullptr;
    QTreeWidgetItem *moreItem = nullptr;
    QHash<std::pair<int, QString>, QTreeWidgetItem *> tagItems; // by source and tag
    bool updatingList = false;
};
