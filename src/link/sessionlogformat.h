#pragma once

// The records of a session log that are not received lines: written by the link worker, read
// back by the replay.
namespace SessionLogFormat {

constexpr char startMarker[] = "--- Session started: ";
constexpr char endMarker[] = "--- Session ended: ";
constexpr char markerEnd[] = " ---";
// Where the target cleared its screen with ESC [ 2 J: the time stamp, one space and this text. A
// received line is written after its stamp and two spaces, so no line the firmware prints can
// take the record's place. It is written as words, since the bytes themselves would clear the
// terminal of anyone reading the log with cat.
constexpr char clearScreenRecord[] = "--- screen cleared (ESC [ 2 J) ---";
// A marker of the link ("link lost: ...", "disconnected") is written the same way: the time
// stamp, one space, and the marker between noticeStart and markerEnd.
constexpr char noticeStart[] = "--- ";
// Where logging went on after a write error (a full disk, a file made read-only) had interrupted
// it: the time stamp, one space, this text, the number of received lines missing from the log
// before it, and markerEnd.
constexpr char resumedRecord[] = "--- logging resumed, lines missing: ";
// A line the user sent is recorded as the time stamp, one space and the marker SentMarker makes
// of its bytes ("→ hello"): one space, like the clear-screen record, so that it cannot be taken
// for a received line, and the marker's escapes keep it on one line of the file.

} // namespace SessionLogFormat
