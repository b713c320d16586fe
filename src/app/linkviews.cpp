/*
 * Keeps the send bar, the status bar, the Link menu's actions and the four data views in step with
 * the links of a LinkSet. The work centres on onLinksChanged(), which picks the send target, hands
 * out the labels and then has the actions and the remembered links brought up to date. A new
 * target, or a session that opens or closes, is handled by onTargetChanged(). The remembered set
 * and labels come in through setRemembered(), and rememberedChanged is emitted when the links in
 * use alter them.
 */
#include "linkviews.h"

#include "connectdialog.h"
#include "linksession.h"
#include "linkset.h"
#include "plotview.h"
#include "rawview.h"
#include "sendbar.h"
#include "statusbar.h"
#include "tableview.h"
#include "tagwidget.h"
#include "targetcontrol.h"

#include <QAction>
#include <QMenu>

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
        // An opening or closing in whichever slot re-applies the current target, which is looked
        // up when the signal comes.
        connect(session, &LinkSession::opened, this, [this] { onTargetChanged(target()); });
        connect(session, &LinkSession::closed, this, [this] { onTargetChanged(target()); });
    };
    // Sessions made before this object existed send no sessionCreated to it, so they are followed
    // here by the same function.
    for (int slot = 0; slot < LinkSet::maxLinks; ++slot) {
        if (LinkSession *session = linkSet->session(slot))
            follow(slot, session);
    }
    connect(linkSet, &LinkSet::sessionCreated, this, follow);
    connect(shown.sendBar, &SendBar::targetChanged, this, &LinkViews::onTargetChanged);
    // At the top of the Link menu: another link beside those in use, or the last set again.
    QMenu *linkMenu = shown.targetControl->menu();
    // Each entry is inserted before the same old first entry, so they end up in the order of the
    // calls: add link, open last, separator. In an empty menu value(0) is null and insertAction()
    // appends.
    QAction *firstEntry = linkMenu->actions().value(0);
    linkMenu->insertAction(firstEntry, shown.addLinkAction);
    openLastAction = new QAction(tr("Open last links"), linkMenu);
    openLastAction->setObjectName(QStringLiteral("openLastLinksAction"));
    openLastAction->setEnabled(false);
    connect(openLastAction, &QAction::triggered, this, &LinkViews::openLastRequested);
    linkMenu->insertAction(firstEntry, openLastAction);
    linkMenu->insertSeparator(firstEntry);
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
    // A target's index is its slot, so unused slots keep an empty label instead of being left out:
    // with slots 0 and 2 in use, targets[1] has no name and is not kept as the target below.
    for (int slot : linkSet->slotsInUse())
        targets[slot] = labels.value(slot);
    const int newest = linkSet->newestSlot();
    int current = target();
    // A higher count means a link was added, and the newest is chosen. Otherwise the choice stays
    // while its slot is in use: with slots 0 and 1 in use and target 1, closing slot 1 moves the
    // target to the newest slot, or to 0 when there is none.
    if (count > lastCount && newest >= 0)
        current = newest;
    else if (current < 0 || current >= targets.size() || targets.at(current).name.isEmpty())
        current = newest >= 0 ? newest : 0;
    lastCount = count;
    shown.sendBar->setTargets(targets, current);
    shown.bar->setLinkLabels(labels);
    onTargetChanged(target());
    showSources();
    updateActions();
    remember();
}

QList<const LinkSession *> LinkViews::sessionsShown() const
{
    QList<const LinkSession *> sessions;
    for (int slot : linkSet->slotsInUse())
        sessions.append(linkSet->session(slot));
    if (sessions.isEmpty())
        sessions.append(linkSet->session(0));
    return sessions;
}

QString LinkViews::linksInUseName() const
{
    if (linkSet->countInUse() > 1) {
        QStringList names;
        for (int slot : linkSet->slotsInUse())
            names.append(linkSet->name(slot));
        return names.join(QStringLiteral(", "));
    }
    return shown.bar->linkName().isEmpty() ? tr("the link") : shown.bar->linkName();
}

void LinkViews::updateActions()
{
    bool anyOpen = false;
    bool anyReleased = false;
    for (int slot = 0; slot < LinkSet::maxLinks; ++slot) {
        if (const LinkSession *session = linkSet->session(slot)) {
            anyOpen = anyOpen || session->linkOpen();
            anyReleased = anyReleased || session->portReleased();
        }
    }
    // Connect needs every link closed. Adding needs a link in use and a free slot, while opening
    // the last set needs none in use.
    shown.connectAction->setEnabled(!anyOpen);
    shown.disconnectAction->setEnabled(anyOpen || anyReleased);
    const int inUse = linkSet->countInUse();
    shown.addLinkAction->setEnabled(inUse > 0 && inUse < LinkSet::maxLinks);
    openLastAction->setEnabled(inUse == 0 && !last.isEmpty());
    QStringList names;
    for (const AppSettings::RememberedLink &link : last)
        names.append(link.name.isEmpty() ? LinkSet::defaultName(link.settings) : link.name);
    openLastAction->setToolTip(last.isEmpty() ? tr("No links were open together yet")
                                              : tr("Open the links last in use together: %1")
                                                        .arg(names.join(QStringLiteral(", "))));
}

void LinkViews::setRemembered(const QList<AppSettings::RememberedLink> &lastSet,
                              const QMap<QString, SourceLabel> &labels)
{
    // Emits nothing, as the values come from the caller; the actions are refreshed because one of
    // them depends on the last set.
    last = lastSet;
    remembered = labels;
    updateActions();
}

SourceLabel LinkViews::rememberedFor(const LinkSettings &settings) const
{
    return remembered.value(ConnectDialog::addressKey(settings.address()));
}

// The set in use is the last set from the moment it is opened; ending the links leaves it. A
// name or colour is remembered only when it is not the one the link would get anyway.
void LinkViews::remember()
{
    const QList<int> inUse = linkSet->slotsInUse();
    bool changed = false;
    if (!inUse.isEmpty()) {
        QList<AppSettings::RememberedLink> now;
        for (int slot : inUse) {
            const LinkSession *session = linkSet->session(slot);
            now.append({session->settings(), linkSet->name(slot), linkSet->colour(slot)});
        }
        // Compares position by position, so the same links in another order count as a new set.
        // Only address, name and colour are looked at.
        const auto same = [](const QList<AppSettings::RememberedLink> &a,
                             const QList<AppSettings::RememberedLink> &b) {
            if (a.size() != b.size())
                return false;
            for (qsizetype i = 0; i < a.size(); ++i) {
                if (a.at(i).settings.address() != b.at(i).settings.address()
                    || a.at(i).name != b.at(i).name || a.at(i).colour != b.at(i).colour)
                    return false;
            }
            return true;
        };
        if (!same(now, last)) {
            last = now;
            changed = true;
        }
    }
    for (int slot : inUse) {
        const LinkSettings &settings = linkSet->session(slot)->settings();
        const QString key = ConnectDialog::addressKey(settings.address());
        const SourceLabel label{linkSet->name(slot), linkSet->colour(slot)};
        // The default colour depends on the slot, so the same colour can be a choice in one slot
        // and the default in another.
        const bool chosen = label.name != LinkSet::defaultName(settings)
                            || label.colour != LinkSet::defaultColour(slot);
        const SourceLabel before = remembered.value(key);
        if (chosen && (before.name != label.name || before.colour != label.colour)) {
            remembered.insert(key, label);
            changed = true;
        }
    }
    if (changed) {
        updateActions();
        emit rememberedChanged();
    }
}

void LinkViews::onTargetChanged(int slot)
{
    // A negative slot is taken as slot 0. Without a session there, the controls keep what they
    // showed.
    LinkSession *session = linkSet->session(slot < 0 ? 0 : slot);
    if (!session)
        return;
    shown.targetControl->setSession(session);
    shown.sendBar->setConnected(session->linkOpen());
}

void LinkViews::showSources()
{
    // A replay's labels win over the links' until showReplaySources() is given an empty list, even
    // when the links change meanwhile. All four views get one list, so that a source has the same
    // name and colour in each.
    const SourceLabels labels = replaySources.isEmpty() ? linkSet->labels() : replaySources;
    shown.raw->setSources(labels);
    shown.tags->setSources(labels);
    shown.table->setSources(labels);
    shown.plot->setSources(labels);
}
