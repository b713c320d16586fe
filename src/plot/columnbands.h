#pragma once

#include <qcustomplot.h>

#include <QHash>
#include <QVector>

// Draws series that have more points than pixel columns from their column summaries: one bar per
// column from its smallest to its largest value, stretched to meet its neighbours as a line would.
// The bars are written straight into an image that is then drawn at once: a painter fills a
// one-pixel-wide bar row by row, at several times the cost. Each band takes the colour and axes
// of the graph it stands for.
class ColumnBands : public QCPLayerable
{
    Q_OBJECT

public:
    explicit ColumnBands(QCustomPlot *plot);

    void
    setBand(QCPGraph *graph, QVector<double> keys, QVector<double> lows, QVector<double> highs);
    void removeBand(QCPGraph *graph);
    bool hasBand(QCPGraph *graph) const { return bands.contains(graph); }
    QVector<double> lows(QCPGraph *graph) const { return bands.value(graph).lows; }
    QVector<double> highs(QCPGraph *graph) const { return bands.value(graph).highs; }

protected:
    void applyDefaultAntialiasingHint(QCPPainter *painter) const override;
    void draw(QCPPainter *painter) override;
    QRect clipRect() const override;

private:
    struct Band
    {
        QVector<double> keys;
        QVector<double> lows;
        QVector<double> highs;
    };

    void fill(int x, int from, int to, quint32 colour);

    QHash<QCPGraph *, Band> bands;
    QImage image;
};
