/*
 * Routes each incoming value to the panel of its source and tag, to a queue for tags whose panel
 * is still to come, or to the overflow panel once the panels are used up. Only a limited number of
 * panels is created per pass of the event loop; a timer starts the next pass, which works off the
 * queue in order. waiting and waitingTags describe the same queue and must change together. Places
 * and folds are remembered apart from the panels, so a tag that returns looks as it did before.
 */
#include "tagwidget.h"

#include "tagoverflowpanel.h"
#include "tagpanel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

TagWidget::TagWidget(QWidget *parent)
    : QWidget(parent)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->setSpacing(4);

    auto *header = new QHBoxLayout;
    auto *title = new QLabel(tr("<b>Tag Monitor</b>"), this);
    title->setTextFormat(Qt::RichText);
    header->addWidget(title);
    header->addStretch();
    auto *clearButton = new QPushButton(tr("Clear all"), this);
    clearButton->setMaximumWidth(80);
    connect(clearButton, &QPushButton::clicked, this, &TagWidget::clearAll);
    header->addWidget(clearButton);
    layout->addLayout(header, 0);

    auto *scrollArea = new QScrollArea(this);
    scrollArea->setWidgetResizable(true);
    scrollArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    auto *content = new QWidget;
    panelLayout = new QVBoxLayout(content);
    panelLayout->setContentsMargins(0, 0, 0, 0);
    panelLayout->setSpacing(6);
    overflow = new TagOverflowPanel(content);
    panelLayout->addWidget(overflow);
    panelLayout->addStretch();
    scrollArea->setWidget(content);
    layout->addWidget(scrollArea, 1);

    passTimer = new QTimer(this);
    passTimer->setSingleShot(true);
    passTimer->setInterval(0);
    connect(passTimer, &QTimer::timeout, this, &TagWidget::onPass);
}

QList<TagPanel *> TagWidget::panelsInOrder() const
{
    QList<TagPanel *> ordered;
    for (int i = 0; i < panelLayout->count(); ++i) {
        // The cast gives null for the overflow panel and for the stretch, which has no widget.
        if (auto *panel = qobject_cast<TagPanel *>(panelLayout->itemAt(i)->widget()))
            ordered.append(panel);
    }
    return ordered;
}

qsizetype TagWidget::waitingCount() const
{
    qsizetype count = waiting.size();
    for (const TagPanel *panel : panels)
        count += panel->waitingCount();
    return count;
}

void TagWidget::reportIfCaughtUp()
{
    if (waitingCount() == 0)
        emit caughtUp();
}

QString TagWidget::shownSourceName(int source) const
{
    // An index without a label gives an empty name, and the title then shows the tag alone.
    if (source < 0 || source >= sources.size() || !namesSources(sources))
        return QString();
    return sources.at(source).name;
}

void TagWidget::setSources(const SourceLabels &labels)
{
    // Kept as well as passed on, since createPanel() names later panels from it.
    sources = labels;
    for (auto at = panels.cbegin(); at != panels.cend(); ++at)
        at.value()->setSourceName(shownSourceName(at.key().first));
    overflow->setSources(labels);
}

void TagWidget::handleTag(const QString &tag, const QString &value, int source)
{
    route(source, tag, value, nullptr);
}

void TagWidget::handleTagAt(const QString &tag,
                            const QString &value,
                            const QString &stamp,
                            int source)
{
    route(source, tag, value, &stamp);
}

// The order of the tests matters. A tag that waits must go on waiting, or a new value would
// overtake its older ones. Waiting tags count against maxPanels because each has a panel coming. A
// tag already in the overflow stays there even when a panel becomes free, so it is not shown
// twice.
void TagWidget::route(int source, const QString &tag, const QString &value, const QString *stamp)
{
    const Key key{source, tag};
    const Waiting item{source, tag, value, stamp ? *stamp : QString(), stamp != nullptr};
    if (TagPanel *panel = panels.value(key)) {
        give(panel, item);
    } else if (waitingTags.contains(key)) {
        waiting.append(item);
    } else if (panels.size() + waitingTags.size() >= maxPanels || overflow->contains(tag, source)) {
        overflow->setValue(tag, value, source);
    } else if (createdThisPass < maxNewPanelsPerPass) {
        give(createPanel(key), item);
    } else {
        // No timer start is needed: the limit is reached only after createPanel() has started it
        // for this pass.
        waitingTags.insert(key);
        waiting.append(item);
    }
}

void TagWidget::give(TagPanel *panel, const Waiting &item)
{
    if (item.stamped)
        panel->updateAt(item.value, item.stamp);
    else
        panel->update(item.value);
}

// The next panels for the tags that wait, and their values in order.
void TagWidget::onPass()
{
    // Reset first, so that this pass can create panels of its own. With a limit of 2 and a, b, c,
    // a waiting, a and b get panels, c stays for the next pass and the second a goes to the panel
    // just made.
    createdThisPass = 0;
    QList<Waiting> still;
    QSet<Key> stillTags;
    for (const Waiting &item : std::as_const(waiting)) {
        const Key key{item.source, item.tag};
        TagPanel *panel = panels.value(key);
        if (!panel && !stillTags.contains(key) && createdThisPass < maxNewPanelsPerPass)
            panel = createPanel(key);
        if (panel) {
            give(panel, item);
        } else {
            stillTags.insert(key);
            still.append(item);
        }
    }
    waiting = std::move(still);
    waitingTags = std::move(stillTags);
    if (!waiting.isEmpty())
        passTimer->start();
    else
        reportIfCaughtUp();
}

// Numbers keys by first arrival and does not give a number up: if a had 0 and b 1, a removed tag a
// comes back above b. Once full, new keys get maxRememberedTags, which is greater than every
// number handed out.
qsizetype TagWidget::placeOf(const Key &key)
{
    const auto known = places.constFind(key);
    if (known != places.constEnd())
        return *known;
    if (places.size() >= maxRememberedTags)
        return maxRememberedTags;
    const qsizetype place = places.size();
    places.insert(key, place);
    return place;
}

TagPanel *TagWidget::createPanel(const Key &key)
{
    // The first panel of a pass starts the timer even if no tag waits, as onPass() is what sets
    // the counter back to 0.
    if (createdThisPass++ == 0)
        passTimer->start();
    const int source = key.first;
    auto *panel = new TagPanel(key.second, this, source);
    panel->setSourceName(shownSourceName(source));
    connect(panel,
            &TagPanel::plotRequested,
            this,
            [this, source](const QString &tag, const QString &field) {
                emit plotRequested(tag, field, source);
            });
    connect(panel, &TagPanel::caughtUp, this, &TagWidget::reportIfCaughtUp);
    connect(panel, &TagPanel::exportRequested, this, [this, key] {
        emit historyExportRequested(key.second, key.first);
    });
    connect(panel, &TagPanel::collapsedChanged, this, [this, key](bool collapsed) {
        if (collapsed)
            collapsedTags.insert(key);
        else
            collapsedTags.remove(key);
    });
    // clearAll() and removeTag() leave collapsedTags alone, so a tag folded earlier comes back
    // folded.
    if (collapsedTags.contains(key))
        panel->setCollapsed(true);
    panels.insert(key, panel);
    // Above the first panel with a later place, or else above the overflow panel. Tags without
    // a remembered place all share the last one and so keep their order of arrival.
    const qsizetype place = placeOf(key);
    int at = panelLayout->indexOf(overflow);
    for (int i = 0; i < at; ++i) {
        // The cast relies on the layout holding nothing but tag panels above the overflow panel.
        auto *shown = static_cast<TagPanel *>(panelLayout->itemAt(i)->widget());
        if (placeOf({shown->source(), shown->tagName()}) > place) {
            at = i;
            break;
        }
    }
    panelLayout->insertWidget(at, panel);
    return panel;
}

// Out of the layout at once, so that a panel created before the event loop deletes this one
// finds its place among the live ones.
void TagWidget::forget(TagPanel *panel)
{
    panelLayout->removeWidget(panel);
    // Deletion waits for the event loop; until then the panel would remain visible outside the
    // layout.
    panel->hide();
    panel->deleteLater();
}

void TagWidget::clearAll()
{
    waiting.clear();
    waitingTags.clear();
    for (TagPanel *panel : std::as_const(panels))
        forget(panel);
    panels.clear();
    overflow->clear();
    // Both the queue and the panels are gone, so nothing can be waiting.
    emit caughtUp();
}

void TagWidget::removeTag(const QString &tag, int source)
{
    const Key key{source, tag};
    if (waitingTags.remove(key)) {
        waiting.removeIf([&key](const Waiting &item) {
            return item.source == key.first && item.tag == key.second;
        });
    }
    // Taken out of the map before the report below, so its unapplied values no longer count.
    if (TagPanel *panel = panels.take(key))
        forget(panel);
    // The removed values may have been the last ones waited for.
    reportIfCaughtUp();
}
