#pragma once

// How long a test waits for something that must happen. The machines the suite runs on are
// shared and can stall a process for seconds; a wait ends as soon as its condition holds, so a
// long limit costs nothing when the code is right and only stops a false failure.
constexpr int testWaitMs = 30000;
