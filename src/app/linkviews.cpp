#include "linkviews.h"

#include "linksession.h"
#include "linkset.h"
#include "plotview.h"
#include "rawview.h"
#include "sendbar.h"
#include "statusbar.h"
#include "tableview.h"
#include "tagwidget.h"
#include "targetcontrol.h"

#include <QColorDialog>

LinkViews::LinkViews(LinkSet *links, const Views &views, QObject *parent)
    : QObject(parent)
    , linkSet(links)
    , shown(views)
{
    connect(linkSet, &LinkSet::linksChanged, this, &LinkViews::onLinksChanged);
    // The send bar's state follows the link it sends to; the status bar follows slot 0 itself.
    const auto follow = [this](int slot, LinkSession *session) {
        if (slot > 0)
            shown.bar->followLink(slot, session);
        connect(session, &LinkSession::opened, this, [this] { onTargetChanged(target()); });
        connect(session, &LinkSession::closed, this, [this] { onTargetChanged(target()); });
    };
    for (int slot = 0; slot < LinkSet::maxLinks; ++slot) {
        if (LinkSession *session = linkSet->session(slot))
            follow(slot, session);
    }
    connect(linkSet, &LinkSet::sessionCreated, this, follow);
    connect(shown.sendBar, &SendBar::targetChanged, this, &LinkViews::onTargetChanged);
    connect(shown.bar, &StatusBar::linkRenamed, linkSet, &LinkSet::setName);
    connect(shown.bar, &StatusBar::linkRecoloured, linkSet, &LinkSet::setColour);
    connect(shown.bar, &StatusBar::linkCloseRequested, linkSet, &LinkSet::closeLink);
}

int LinkViews::target() const
{
    return shown.sendBar->target();
}

void LinkViews::showReplaySources(const SourceLabels &labels)
{
    replaySources = labels;
    showSources();
}

void LinkViews::viewsCleared()
{
    // Slot 0 is the one the status bar's single-link labels follow: while another link is in
    // use, the first keeps its name, and the bar its indicators.
    const LinkSession *first = linkSet->session(0);
    if ((first && first->linkInUse()) || !linkSet->anyInUse())
        linkSet->forgetUnused();
}

void LinkViews::onLinksChanged()
{
    const int count = linkSet->countInUse();
    const SourceLabels labels = linkSet->labels();
    // Only links in use can be sent to; a link added last is the one chosen.
    SourceLabels targets(labels.size());
    for (int slot : linkSet->slotsInUse())
        targets[slot] = labels.value(slot);
    const int newest = linkSet->newestSlot();
    int current = target();
    if (count > lastCount && newest >= 0)
        current = newest;
    else if (current < 0 || current >= targets.size() || targets.at(current).name.isEmpty())
        current = newest >= 0 ? newest : 0;
    lastCount = count;
    shown.sendBar->setTargets(targets, current);
    shown.bar->setLinkLabels(labels);
    onTargetChanged(target());
    showSources();
}

void LinkViews::onTargetChanged(int slot)
{
    LinkSession *session = linkSet->session(slot < 0 ? 0 : slot);
    if (!session)
        return;
    shown.targetControl->setSession(session);
    shown.sendBar->setConnected(session->linkOpen());
}

void LinkViews::showSources()
{
    const SourceLabels labels = replaySources.isEmpty() ? linkSet->labels() : replaySources;
    shown.raw->setSources(labels);
    shown.tags->setSources(labels);
    shown.table->setSources(labels);
    shown.plot->setSources(labels);
}
