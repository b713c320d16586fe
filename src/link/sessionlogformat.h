#pragma once

// The records of a session log that are not received lines: written by the link worker, read
// back by the replay.
namespace SessionLogFormat {

constexpr char startMarker[] = "--- Session started: ";
constexpr char endMarker[] = "--- Session ended: ";
constexpr char markerEnd[] = " ---";
// The text of a stamped record where the target cleared its screen with ESC [ 2 J. A received
// line never holds that sequence, so the record stands for the clear alone; it is written as
// words, since the bytes themselves would clear the terminal of anyone reading the log with cat.
constexpr char clearScreenRecord[] = "--- screen cleared (ESC [ 2 J) ---";

} // namespace SessionLogFormat
