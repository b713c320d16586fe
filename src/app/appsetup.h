#pragma once

class QApplication;

// Gives the application its identity, the Fusion style, the window icon and the dark palette.
void setUpApplication(QApplication &app);
