#include "logdocumentlayout.h"

#include <QSignalBlocker>
#include <QTextBlock>
#include <QTextDocument>

LogDocumentLayout::LogDocumentLayout(QTextDocument *document)
    : QPlainTextDocumentLayout(document)
{}

void LogDocumentLayout::documentChanged(int from, int charsRemoved, int charsAdded)
{
    QTextDocument *doc = document();
    const bool appended
            = charsRemoved == 0 && charsAdded > 0 && from + charsAdded == doc->characterCount() - 1;
    // Many lines at once fill most of the pane anyway: one repaint of everything costs less than
    // a repaint request per line.
    const bool few = appended
                     && doc->blockCount() - doc->findBlock(from).blockNumber() <= maxRowsRepainted;
    if (!few) {
        QPlainTextDocumentLayout::documentChanged(from, charsRemoved, charsAdded);
        return;
    }
    {
        // The layout's own account of the change: a repaint of everything.
        const QSignalBlocker quiet(this);
        QPlainTextDocumentLayout::documentChanged(from, charsRemoved, charsAdded);
    }
    emit documentSizeChanged(documentSize());
    for (QTextBlock block = doc->findBlock(from); block.isValid(); block = block.next())
        emit updateBlock(block);
}
