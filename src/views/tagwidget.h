#pragma once

#include <QList>
#include <QMap>
#include <QString>
#include <QWidget>

class QVBoxLayout;
class TagPanel;

// The tag monitor: one TagPanel per tag, stacked in order of first arrival, each fed with every
// later value of its tag.
class TagWidget : public QWidget
{
    Q_OBJECT

public:
    explicit TagWidget(QWidget *parent = nullptr);

    TagPanel *panel(const QString &tag) const { return panels.value(tag); }
    // The panels in the order they are shown, top to bottom.
    QList<TagPanel *> panelsInOrder() const;

signals:
    // A panel's "Export CSV…" was pressed.
    void historyExportRequested(const QString &tag);

public slots:
    void handleTag(const QString &tag, const QString &value);
    // A value with the time stamp it was given, for the panel's history (TagPanel::updateAt).
    void handleTagAt(const QString &tag, const QString &value, const QString &stamp);
    void clearAll();
    void removeTag(const QString &tag);

signals:
    // A panel's "Plot" was chosen for one value of its tag.
    void plotRequested(const QString &tag, const QString &field);

private:
    TagPanel *panelFor(const QString &tag);

    QMap<QString, TagPanel *> panels;
    QVBoxLayout *panelLayout = nullptr;
};
