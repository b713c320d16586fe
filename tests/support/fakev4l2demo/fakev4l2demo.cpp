// Preloaded beside the fake V4L2 device into a whole program (not a test): adds one capture node,
// /dev/video0, with the fake's default formats at 30 frames per second, so the program finds a
// grabber to show.
#include "fakev4l2.h"

namespace {

__attribute__((constructor)) void addDemoDevice()
{
    FakeV4l2Config config;
    fakev4l2_default_config(&config);
    fakev4l2_add("/dev/video0", &config);
}

} // namespace
