/*
 * Fills a form from the configuration it is given and reads the widgets back into a new one. Each
 * choice carries its value as item data, so its text and place in the list do not matter to the
 * code. config() answers the same whether the dialog was accepted or cancelled, so the caller has
 * to check the outcome first.
 */
#include "resetpulsedialog.h"

#include "linecontrol.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QSpinBox>
#include <QVBoxLayout>

namespace {

QSpinBox *newLengthSpin(int ms, const QString &name)
{
    auto *spin = new QSpinBox;
    spin->setObjectName(name);
    // Set before the value: a spin box starts with a range of 0 to 99 and would cut 250 down to
    // 99. A length of 0 is raised to 1.
    spin->setRange(1, LineControl::longestMs);
    spin->setSuffix(QStringLiteral(" ms"));
    spin->setValue(ms);
    return spin;
}

} // namespace

ResetPulseDialog::ResetPulseDialog(const TargetControl::Config &config, QWidget *parent)
    : QDialog(parent)
{
    setWindowTitle(tr("Reset and BREAK"));
    // The form and its fields are made without a parent; adding the form to the dialog's own
    // layout below hands them to the dialog.
    auto *form = new QFormLayout;

    wiringCombo = new QComboBox;
    wiringCombo->setObjectName(QStringLiteral("wiringCombo"));
    wiringCombo->addItem(tr("One line"), int(ResetPulse::OneLine));
    wiringCombo->addItem(tr("Auto-reset wiring (ESP: RTS to EN, DTR to IO0)"),
                         int(ResetPulse::AutoReset));
    wiringCombo->setCurrentIndex(wiringCombo->findData(int(config.reset.wiring)));
    form->addRow(tr("Reset:"), wiringCombo);

    lineCombo = new QComboBox;
    lineCombo->setObjectName(QStringLiteral("lineCombo"));
    lineCombo->addItem(QStringLiteral("RTS"), int(ResetPulse::Rts));
    lineCombo->addItem(QStringLiteral("DTR"), int(ResetPulse::Dtr));
    lineCombo->setCurrentIndex(lineCombo->findData(int(config.reset.line)));
    form->addRow(tr("Line:"), lineCombo);

    levelCombo = new QComboBox;
    levelCombo->setObjectName(QStringLiteral("levelCombo"));
    levelCombo->addItem(tr("asserted (on), then released"), true);
    levelCombo->addItem(tr("released (off), then asserted"), false);
    levelCombo->setCurrentIndex(levelCombo->findData(config.reset.asserted));
    form->addRow(tr("During the pulse:"), levelCombo);

    lengthSpin = newLengthSpin(config.reset.lengthMs, QStringLiteral("lengthSpin"));
    form->addRow(tr("Pulse length:"), lengthSpin);
    breakSpin = newLengthSpin(config.breakMs, QStringLiteral("breakSpin"));
    form->addRow(tr("BREAK length:"), breakSpin);

    connect(wiringCombo, &QComboBox::currentIndexChanged, this, &ResetPulseDialog::showWiring);
    // The wiring was chosen before the signal was connected, so the fields are brought in line
    // once by hand.
    showWiring();

    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(buttons);
}

TargetControl::Config ResetPulseDialog::config() const
{
    // Starts from the defaults, not from the configuration passed to the constructor: a field
    // added to Config comes out at its default unless it is set here.
    TargetControl::Config chosen;
    chosen.reset.wiring = ResetPulse::Wiring(wiringCombo->currentData().toInt());
    chosen.reset.line = ResetPulse::Line(lineCombo->currentData().toInt());
    chosen.reset.asserted = levelCombo->currentData().toBool();
    chosen.reset.lengthMs = lengthSpin->value();
    chosen.breakMs = breakSpin->value();
    return chosen;
}

// The auto-reset wiring fixes which line does what.
void ResetPulseDialog::showWiring()
{
    const bool oneLine = wiringCombo->currentData().toInt() == ResetPulse::OneLine;
    // Disabled boxes keep their choice: config() still returns it, and it is there again when the
    // wiring goes back to one line.
    lineCombo->setEnabled(oneLine);
    levelCombo->setEnabled(oneLine);
}
