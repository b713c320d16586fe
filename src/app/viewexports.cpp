/*
 * Takes the text of a view, has TextExport ask for a path and write it, and reports the saved path
 * through done(). An empty path, after a cancel or a failed write, emits nothing, as TextExport
 * has already shown the failure. The table's and a tag's text are built before the dialog opens,
 * the raw output only once a path is chosen.
 */
#include "viewexports.h"

#include "rawview.h"
#include "tableview.h"
#include "tagpanel.h"
#include "tagwidget.h"
#include "textexport.h"

#include <QDir>
#include <QWidget>

ViewExports::ViewExports(QWidget *owner,
                         RawView *raw,
                         const TableView *table,
                         const TagWidget *tags)
    : QObject(owner)
    , window(owner)
    , rawView(raw)
    , tableView(table)
    , tagWidget(tags)
{}

void ViewExports::exportTable()
{
    save(tr("Export table as CSV"),
         QStringLiteral("table.csv"),
         tr("CSV files (*.csv);;All files (*)"),
         tableView->toCsv());
}

void ViewExports::exportRawOutput()
{
    // Written from the store in pieces: a long session is never held as one string.
    const QString path
            = TextExport::save(window,
                               tr("Export raw output"),
                               QStringLiteral("raw-output.txt"),
                               tr("Text files (*.txt *.log);;All files (*)"),
                               [this](QIODevice *out) { return rawView->writeExport(out); });
    if (!path.isEmpty())
        emit done(true, tr("Saved %1").arg(QDir::toNativeSeparators(path)));
}

void ViewExports::exportTagHistory(const QString &tag, int source)
{
    // Without a panel for this tag and source there is no history, and no dialog opens.
    TagPanel *panel = tagWidget->panel(tag, source);
    if (!panel)
        return;
    const QString sourceName = panel->sourceName();
    if (sourceName.isEmpty()) {
        save(tr("Export history of [%1] as CSV").arg(tag),
             QStringLiteral("%1-history.csv").arg(tag.toLower()),
             tr("CSV files (*.csv);;All files (*)"),
             panel->historyCsv());
        return;
    }
    // The source's name as a part of a file name: each run of what is no letter or digit becomes
    // one dash.
    QString part;
    // Underscores are kept too, and a run at the start adds nothing: "(Board A) / 2" becomes
    // "board-a-2".
    for (const QChar c : sourceName.toLower()) {
        if (c.isLetterOrNumber() || c == u'_')
            part += c;
        else if (!part.isEmpty() && !part.endsWith(u'-'))
            part += u'-';
    }
    // One chop is enough, because the loop never puts two dashes in a row: "Board!" gives
    // "board-", then "board".
    if (part.endsWith(u'-'))
        part.chop(1);
    // A name of symbols alone, such as "***", leaves nothing, so the source's number counted from
    // 1 stands in: source 0 gives "1".
    if (part.isEmpty())
        part = QString::number(source + 1);
    save(tr("Export history of [%1] · %2 as CSV").arg(tag, sourceName),
         QStringLiteral("%1-%2-history.csv").arg(tag.toLower(), part),
         tr("CSV files (*.csv);;All files (*)"),
         panel->historyCsv());
}

// The common end of the exports whose text is ready as one string.
void ViewExports::save(const QString &title,
                       const QString &fileName,
                       const QString &filter,
                       const QString &text)
{
    const QString path = TextExport::save(window, title, fileName, filter, text);
    if (!path.isEmpty())
        emit done(true, tr("Saved %1").arg(QDir::toNativeSeparators(path)));
}
