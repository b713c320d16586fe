#pragma once

class QRegularExpression;

// The part of the firmware's text protocol that the link worker and the views both read.
class TextProtocol
{
public:
    // "[NAME] rest" anywhere in a line: group 1 is the first bracketed name (a letter, then
    // letters, digits, '_' and '-', in any case), group 2 everything after its closing bracket.
    static const QRegularExpression &tagPattern();
};
