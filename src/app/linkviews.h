#pragma once

#include "sourcelabel.h"

#include <QObject>

class LinkSet;
class PlotView;
class RawView;
class SendBar;
class StatusBar;
class TableView;
class TagWidget;
class TargetControl;

// Keeps what the window shows of its sources in step with the links, or with the files of a
// merged replay: the raw view's source column and filter, the tag panels' and the plot's names,
// the table's choice of link, the send bar's targets with the Link menu following the chosen
// one, and the status bar's indicator per link. With one source every view looks as it does
// without any.
class LinkViews : public QObject
{
    Q_OBJECT

public:
    struct Views
    {
        RawView *raw = nullptr;
        TableView *table = nullptr;
        TagWidget *tags = nullptr;
        PlotView *plot = nullptr;
        SendBar *sendBar = nullptr;
        StatusBar *bar = nullptr;
        TargetControl *targetControl = nullptr;
    };

    LinkViews(LinkSet *links, const Views &views, QObject *parent = nullptr);

    // The views name the files of a merged replay instead of the links (empty: the links again).
    void showReplaySources(const SourceLabels &labels);
    // The views were cleared: links that have ended lose their names.
    void viewsCleared();
    // The link the send bar sends to.
    int target() const;

private:
    void onLinksChanged();
    void onTargetChanged(int slot);
    void showSources();

    LinkSet *linkSet;
    Views shown;
    SourceLabels replaySources;
    int lastCount = 0;
};
