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
    if (!appended) {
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
