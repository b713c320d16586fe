#pragma once

#include "appsettings.h"
#include "sourcelabel.h"

#include <QMap>

#include <QObject>

class LinkSession;
class LinkSet;
class QAction;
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
// one, the status bar's indicator per link, and the link actions' states. It remembers the last
// set of links and the names and colours the user gave links. With one source every view looks
// as it does without any.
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
        QAction *connectAction = nullptr;
        QAction *disconnectAction = nullptr;
        QAction *addLinkAction = nullptr;
    };

    LinkViews(LinkSet *links, const Views &views, QObject *parent = nullptr);

    // The views name the files of a merged replay instead of the links (empty: the links again).
    void showReplaySources(const SourceLabels &labels);
    // The views were cleared: links that have ended lose their names.
    void viewsCleared();
    // The link the send bar sends to.
    int target() const;
    // The sessions of the links in use; the first link's while none is.
    QList<const LinkSession *> sessionsShown() const;
    // "the link", or the names of the links in use.
    QString linksInUseName() const;
    // Connect… while no link is open, Add link… beside one in use (up to four), Disconnect while
    // one is open or released, the last set of links while none is in use.
    void updateActions();

    // What the settings keep: the links last in use together, and the name and colour the user
    // gave a link, by its address.
    void setRemembered(const QList<AppSettings::RememberedLink> &last,
                       const QMap<QString, SourceLabel> &labels);
    QList<AppSettings::RememberedLink> lastLinks() const { return last; }
    QMap<QString, SourceLabel> rememberedLabels() const { return remembered; }
    // The name and colour the user last gave the link at this address; empty for none.
    SourceLabel rememberedFor(const LinkSettings &settings) const;

signals:
    // The last set of links or a remembered label changed.
    void rememberedChanged();
    // "Open last links" was chosen.
    void openLastRequested();

private:
    void onLinksChanged();
    void onTargetChanged(int slot);
    void showSources();
    void remember();

    LinkSet *linkSet;
    Views shown;
    SourceLabels replaySources;
    int lastCount = 0;
    QAction *openLastAction = nullptr;
    QList<AppSettings::RememberedLink> last;
    QMap<QString, SourceLabel> remembered;
};
