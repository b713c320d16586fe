#pragma once

#include <QString>

// Where each kind of file dialog starts: the folder last chosen for that kind, kept in the
// settings store across restarts, or the kind's usual place before the first choice. Each kind's
// settings key is named here once.
class DialogFolder
{
public:
    enum Kind {
        // The session log file of the connect dialog.
        SessionLog,
        // A session log opened for replay.
        Replay,
        // Table, raw output and tag history exports.
        Export,
        // The plot saved as PNG.
        PlotImage,
        // Screenshots saved by hand from the video panel.
        ManualScreenshot,
        // Video recordings.
        Recording,
        // The folder of tag-triggered screenshots (chosen as a folder, not a file).
        AutoScreenshot,
        // The firmware's ELF the received addresses are decoded against.
        Firmware,
    };

    static QString settingsKey(Kind kind);
    // The stored folder of the kind if it still exists, else the kind's usual place.
    static QString folder(Kind kind);
    // For a kind whose folder the caller holds itself (loaded from settingsKey): that folder if
    // it is set and still exists, else the kind's usual place.
    static QString folder(Kind kind, const QString &remembered);
    // A save dialog's proposal: the file name in folder(kind).
    static QString proposal(Kind kind, const QString &fileName);
    // Stores the folder of a chosen file for the kind and returns it; an empty path (a cancelled
    // dialog) stores nothing and returns an empty string.
    static QString remember(Kind kind, const QString &chosenFile);
    // The folder stored for the kind as it is, existing or not; empty when none is.
    static QString remembered(Kind kind);
    // Stores a folder for the kind; an empty one forgets the stored folder.
    static void setRemembered(Kind kind, const QString &folder);
};
