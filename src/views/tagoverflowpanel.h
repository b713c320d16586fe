#pragma once

#include "sourcelabel.h"

#include <QGroupBox>
#include <QString>

class QListView;
class TagOverflowModel;

// The tag monitor's last panel, for the tags beyond its panel limit: "N more tags", each on one
// line with its last value, in a list that scrolls. Hidden while it lists no tag.
class TagOverflowPanel : public QGroupBox
{
    Q_OBJECT

public:
    static constexpr int visibleRows = 6;

    explicit TagOverflowPanel(QWidget *parent);

    bool contains(const QString &tag, int source = 0) const;
    qsizetype tagCount() const;
    TagOverflowModel *model() const { return tags; }

public slots:
    void setValue(const QString &tag, const QString &value, int source = 0);
    void clear();
    void setSources(const SourceLabels &labels);

private:
    void onCountChanged();
    void fitListHeight(int rowHeight);

    TagOverflowModel *tags = nullptr;
    QListView *list = nullptr;
};
