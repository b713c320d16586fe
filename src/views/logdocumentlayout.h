#pragma once

#include <QPlainTextDocumentLayout>

// The layout of a text pane that grows at its end, such as the raw view's. Text appended at the
// end repaints only the rows it changed: QPlainTextDocumentLayout repaints the whole pane for
// every change that adds a block before the document's last one, which is every appended line
// of a document that ends in an empty block, and a repaint of a full pane costs as much as the
// rest of a line's handling together.
class LogDocumentLayout : public QPlainTextDocumentLayout
{
    Q_OBJECT

public:
    explicit LogDocumentLayout(QTextDocument *document);

    // Appending more blocks than this at once repaints the whole pane.
    static constexpr int maxRowsRepainted = 32;

protected:
    void documentChanged(int from, int charsRemoved, int charsAdded) override;
};
