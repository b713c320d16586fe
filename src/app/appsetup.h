#pragma once

class QApplication;

// Gives the application its identity, the Fusion style, the window icon and the dark palette.
void setUpApplication(QApplication &app);

// Sets the application name, version and organization only: enough for --help and --version.
void setApplicationIdentity();
