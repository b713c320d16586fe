#include "recorddecoder.h"

#include "sessionlogcodec.h"
#include "textprotocol.h"
#include "timestamp.h"

#include <QRegularExpression>

#include <cstring>

namespace {

using Record = SessionLogCodec::Record;

bool isLetter(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool isNameChar(char c)
{
    return isLetter(c) || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

enum class TagFound { None, Found, AskPattern };

// The first "[NAME]" of a line, as the tag pattern finds it, for text that is ASCII where it
// looks: a byte beyond ASCII where a name could go may be a letter to the pattern, which folds
// case by Unicode, so such a line is left to the pattern.
TagFound quickTag(QByteArrayView text, QByteArrayView &tag)
{
    const char *p = text.data();
    const char *const end = p + text.size();
    while ((p = static_cast<const char *>(std::memchr(p, '[', size_t(end - p))))) {
        const char *q = p + 1;
        if (q < end && isLetter(*q)) {
            ++q;
            while (q < end && isNameChar(*q))
                ++q;
            if (q < end && *q == ']') {
                tag = QByteArrayView(p + 1, q - p - 1);
                return TagFound::Found;
            }
        }
        if (q < end && uchar(*q) >= 0x80)
            return TagFound::AskPattern;
        p = p + 1;
    }
    return TagFound::None;
}

bool isAscii(QByteArrayView bytes)
{
    for (const char c : bytes) {
        if (uchar(c) >= 0x80)
            return false;
    }
    return true;
}

} // namespace

qsizetype RecordDecoder::Item::length() const
{
    if (decoded)
        return text.size();
    return isAscii(bytes) ? bytes.size() : QString::fromUtf8(bytes).size();
}

QString RecordDecoder::Item::tagString() const
{
    return decoded ? QString::fromUtf8(foundTag) : QString::fromLatin1(tag).toUpper();
}

bool RecordDecoder::isSessionLog(QByteArrayView firstLine)
{
    const Record::Kind kind = SessionLogCodec::read(firstLine).kind;
    return kind == Record::Start || kind == Record::Line || kind == Record::Sent;
}

void RecordDecoder::begin(QByteArrayView head, bool whole)
{
    used = 0;
    piped = false;
    pipedTime = -1;
    lastByte = head.isEmpty() ? 0 : head.back();
    if (head.isEmpty())
        return;
    if (!logRecords) {
        // Plain text: the bytes as they came, the line feed after them.
        const bool cr = head.endsWith('\r');
        if (whole && quickLine(cr ? head.chopped(1) : head, -1, head.size()))
            return;
        pipeline.reset();
        piped = true;
        pipeline.feed(head);
        take();
        return;
    }
    // Most records are received lines: stamp, two spaces, text, as the codec reads them first.
    if (head.size() >= TimeStamp::length + 2 && head.at(TimeStamp::length) == ' '
        && head.at(TimeStamp::length + 1) == ' ') {
        const int time = TimeStamp::timeOfDay(head);
        if (time >= 0) {
            pipedTime = time;
            receivedLine(head.sliced(TimeStamp::length + 2), whole);
            return;
        }
    }
    const Record record = SessionLogCodec::read(head, whole);
    QByteArrayView text = head;
    switch (record.kind) {
    case Record::Start:
    case Record::End:
        return;
    case Record::ClearScreen:
        add().kind = Item::Clear;
        return;
    case Record::Notice:
    case Record::Sent: {
        Item &item = add();
        item.kind = record.kind == Record::Notice ? Item::Notice : Item::Sent;
        item.timeOfDay = TimeStamp::timeOfDay(record.stamp);
        item.bytes = record.text;
        return;
    }
    case Record::Line:
        pipedTime = TimeStamp::timeOfDay(record.stamp);
        text = record.text;
        break;
    case Record::Other:
        break;
    }
    receivedLine(text, whole);
}

// A received line, or text without a stamp: the pipeline sees it with a line feed after it,
// and one more carriage return where the line keeps one of its own.
void RecordDecoder::receivedLine(QByteArrayView text, bool whole)
{
    if (whole && quickLine(text, pipedTime, text.size() + (text.endsWith('\r') ? 1 : 0)))
        return;
    pipeline.reset();
    piped = true;
    lastByte = text.isEmpty() ? 0 : text.back();
    pipeline.feed(text);
    take();
}

void RecordDecoder::more(QByteArrayView bytes)
{
    if (!piped || bytes.isEmpty())
        return;
    lastByte = bytes.back();
    pipeline.feed(bytes);
    take();
}

void RecordDecoder::end()
{
    if (!piped)
        return;
    piped = false;
    if (logRecords && lastByte == '\r')
        pipeline.feed("\r\n");
    else
        pipeline.feed("\n");
    take();
}

// The pipeline hands such a line on as it is, decoded: no escape to remove, within its bound.
bool RecordDecoder::quickLine(QByteArrayView text, int timeOfDay, qsizetype pipelineSize)
{
    if (pipelineSize > ReceivePipeline::maxLineLength
        || std::memchr(text.data(), 0x1b, text.size()))
        return false;
    if (text.isEmpty())
        return true;
    Item &item = add();
    item.timeOfDay = timeOfDay;
    item.bytes = text;
    QByteArrayView tag;
    switch (quickTag(text, tag)) {
    case TagFound::None:
        break;
    case TagFound::Found:
        item.tag = tag;
        item.clears = tag.size() == 14 && qstrnicmp(tag.data(), "TRACEWELLCLEAR", 14) == 0;
        break;
    case TagFound::AskPattern: {
        item.decoded = true;
        item.text = QString::fromUtf8(text);
        const QRegularExpressionMatch match = TextProtocol::tagPattern().match(item.text);
        if (match.hasMatch()) {
            item.foundTag = match.capturedView(1).toString().toUpper().toUtf8();
            item.clears = item.foundTag == "TRACEWELLCLEAR";
        }
        break;
    }
    }
    return true;
}

void RecordDecoder::take()
{
    const QList<ReceivePipeline::Event> events = pipeline.takeEvents();
    for (const ReceivePipeline::Event &event : events) {
        Item &item = add();
        if (event.kind == ReceivePipeline::Event::ClearScreen) {
            item.kind = Item::Clear;
        } else {
            item.timeOfDay = pipedTime;
            item.decoded = true;
            item.text = event.line;
            item.foundTag = event.tag.toUtf8();
            item.clears = event.request == LineRequest::TracewellClear;
        }
    }
}

RecordDecoder::Item &RecordDecoder::add()
{
    if (used == found.size()) {
        ++used;
        return found.emplaceBack();
    }
    Item &item = found[used++];
    item.kind = Item::Line;
    item.timeOfDay = -1;
    item.bytes = {};
    item.tag = {};
    item.clears = false;
    if (item.decoded) {
        item.decoded = false;
        item.text.clear();
        item.foundTag.clear();
    }
    return item;
}
