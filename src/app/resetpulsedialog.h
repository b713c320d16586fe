#pragma once

#include "targetcontrol.h"

#include <QDialog>

class QComboBox;
class QSpinBox;

// Asks how "Reset target" drives the modem lines (one line at a level for a time, or the
// auto-reset wiring of ESP-family boards) and how long "Send BREAK" holds the break.
class ResetPulseDialog : public QDialog
{
    Q_OBJECT

public:
    ResetPulseDialog(const TargetControl::Config &config, QWidget *parent);

    TargetControl::Config config() const;

private:
    void showWiring();

    QComboBox *wiringCombo = nullptr;
    QComboBox *lineCombo = nullptr;
    QComboBox *levelCombo = nullptr;
    QSpinBox *lengthSpin = nullptr;
    QSpinBox *breakSpin = nullptr;
};
