/*
 * Builds the fixed-size window that shows the program's name, version and origin. The constructor
 * stacks three bands in one vertical layout: a dark header with logo and titles, a grid of facts
 * and a footer with the close button. addRow() fills the grid with one pair of labels at a time.
 * The window has no state to keep; closing it through the button ends the dialog as accepted.
 */
#include "aboutdialog.h"

#include <QCoreApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>

AboutDialog::AboutDialog(QWidget *parent)
    : QDialog(parent)
{
    // The texts are looked up in the "MainWindow" context. tr() would search under this class's
    // own name and miss translations filed there.
    setWindowTitle(QCoreApplication::translate("MainWindow", "Über Tracewell"));
    setFixedSize(400, 280);

    auto *outer = new QVBoxLayout(this);
    // Without margins and spacing the coloured bands reach the window's edges and touch each
    // other.
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    auto *header = new QWidget(this);
    header->setFixedHeight(110);
    // An unscoped style sheet also applies to the child widgets, so the labels inside set their
    // own transparent background.
    header->setStyleSheet(QStringLiteral("background-color: #1e1e1e;"));
    auto *headerLayout = new QHBoxLayout(header);
    headerLayout->setContentsMargins(20, 14, 24, 14);
    headerLayout->setSpacing(16);

    auto *logo = new QLabel(header);
    logo->setStyleSheet(QStringLiteral("background: transparent;"));
    logo->setFixedSize(72, 72);
    // Fits the logo into 72 by 72 pixels without distortion; an image that is not square fills one
    // side only.
    logo->setPixmap(QPixmap(QStringLiteral(":/icons/TracewellLogo.png"))
                            .scaled(72, 72, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    headerLayout->addWidget(logo);

    // Created without a parent; addLayout() below hands it to the header's layout.
    auto *titles = new QVBoxLayout;
    titles->setSpacing(4);
    auto *title = new QLabel(QStringLiteral("Tracewell"), header);
    title->setStyleSheet(QStringLiteral(
            "color: #ffffff; font-size: 26px; font-weight: bold; background: transparent;"));
    auto *subtitle = new QLabel(
            QCoreApplication::translate("MainWindow",
                                        "UART-Monitor & HDMI-Viewer für Baremetal-Entwicklung"),
            header);
    subtitle->setWordWrap(true);
    subtitle->setStyleSheet(
            QStringLiteral("color: #56b6c2; font-size: 11px; background: transparent;"));
    titles->addWidget(title);
    titles->addWidget(subtitle);
    headerLayout->addLayout(titles);

    auto *body = new QWidget(this);
    body->setStyleSheet(QStringLiteral("background-color: #252526;"));
    auto *grid = new QGridLayout(body);
    // Tighter than the horizontal spacing so that five rows, header and footer fit in 280 pixels.
    grid->setContentsMargins(24, 14, 24, 14);
    // Five rows have four gaps, 32 pixels in all; with the margins of 14 above and below, 60
    // pixels go to spacing before any text.
    grid->setVerticalSpacing(8);
    grid->setHorizontalSpacing(16);
    grid->setColumnMinimumWidth(0, 90);
    addRow(grid,
           0,
           QCoreApplication::translate("MainWindow", "Version"),
           QStringLiteral(TRACEWELL_VERSION));
    addRow(grid,
           1,
           QCoreApplication::translate("MainWindow", "Entwickler"),
           QStringLiteral("Ilka Morrow"));
    addRow(grid,
           2,
           QCoreApplication::translate("MainWindow", "Projekt"),
           QStringLiteral("Projekt Sturmlaub"));
    // The version compiled against, not the one loaded at run time.
    addRow(grid,
           3,
           QCoreApplication::translate("MainWindow", "Framework"),
           QStringLiteral("Qt %1").arg(QLatin1String(QT_VERSION_STR)));
    addRow(grid, 4, QCoreApplication::translate("MainWindow", "Sprache"), QStringLiteral("C++20"));

    auto *footer = new QWidget(this);
    // Scoped to the footer itself: unscoped, the border and background would also restyle the
    // close button into a flat, squeezed label.
    footer->setObjectName(QStringLiteral("aboutFooter"));
    footer->setStyleSheet(QStringLiteral(
            "#aboutFooter { background-color: #252526; border-top: 1px solid #3c3c3c; }"));
    auto *footerLayout = new QHBoxLayout(footer);
    footerLayout->setContentsMargins(16, 8, 16, 8);
    auto *closeButton
            = new QPushButton(QCoreApplication::translate("MainWindow", "Schließen"), footer);
    // Makes Enter press this button.
    closeButton->setDefault(true);
    closeButton->setMinimumWidth(90);
    footerLayout->addStretch();
    footerLayout->addWidget(closeButton);

    // The stretch factors give spare height to the body alone. After the header's 110 pixels, 170
    // remain for body and footer.
    outer->addWidget(header, 0);
    outer->addWidget(body, 1);
    outer->addWidget(footer, 0);

    connect(closeButton, &QPushButton::clicked, this, &QDialog::accept);
}

void AboutDialog::addRow(QGridLayout *grid, int row, const QString &key, const QString &value)
{
    // The labels start without a parent; adding them to the grid makes them children of the widget
    // that owns the grid.
    auto *keyLabel = new QLabel(key);
    keyLabel->setStyleSheet(
            QStringLiteral("color: #888888; font-weight: bold; background: transparent;"));
    // Keys are set flush right, so that they end next to their values whatever their length.
    keyLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    auto *valueLabel = new QLabel(value);
    valueLabel->setStyleSheet(QStringLiteral("color: #d4d4d4; background: transparent;"));
    grid->addWidget(keyLabel, row, 0);
    grid->addWidget(valueLabel, row, 1);
}
