#pragma once

#include <QStringView>

#include <optional>

// Reads one piece of a tag value as a number: a decimal with optional sign, fraction and exponent
// ("-3", "+2.5e3", ".5"), a hexadecimal or binary integer ("0x1F", "0b101"), each optionally
// followed by a unit of letters and symbols ("41.5C", "3.3V", "12ms", "50%", "25°C"). Anything
// else ("n/a", "1.2.3", "12:30", "3,5", "1920x1080", "nan") is no number; the unit is not
// interpreted.
std::optional<double> parseTagNumber(QStringView text);

// Whether the piece is a number that is not finite: what printf makes of NaN and infinities
// ("nan", "-nan", "inf", "-INF", "infinity") or a decimal too large for a double ("1e999").
// Such pieces are counted, never plotted.
bool isNonFiniteTagNumber(QStringView text);
