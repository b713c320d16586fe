/*
 * Holds a long protocol guide as one string literal and builds a dialog around it. referenceText
 * decodes the literal once, the constructor puts a trimmed copy into the text widget, and the copy
 * button reads the text back from that widget, so the clipboard gets what is on screen. Nothing
 * ties the limits and labels named in the guide to the code they describe: a change there has to
 * be made in the text by hand as well.
 */
#include "formatreferencedialog.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QFont>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// UTF-8; the leading and trailing line breaks are removed when the text is shown.
constexpr char referenceUtf8[] = R"ref(
# Tracewell – Output Format Reference
# Give this text to your AI assistant to generate compatible UART output.

Tracewell is a desktop monitor for bare-metal and emulator firmware. It reads
the text a target prints on its debug UART, either from a serial port (a
USB-serial adapter or an emulator's pseudo-terminal) or from a plain TCP
connection (tab "Netzwerk (TCP)" of the connect dialog; useful for emulators
whose debug UART is forwarded to a TCP port).

Tracewell interprets the incoming text in three parallel ways, which can be
combined freely in one output stream: raw output, tag monitor and table view.
Every line is UTF-8 text ended by "\n" (LF); "\r\n" (CR LF) works as well.
ANSI colour and cursor sequences are removed before display.

────────────────────────────────────────────────────────────
1. RAW OUTPUT  (always active)
────────────────────────────────────────────────────────────
Every line is shown verbatim, with a timestamp, in the "Raw output" tab.
No special format is needed.

Clear screen: the ANSI clear-screen sequence clears all views at once (raw
output, table, tag monitor and the video preview frame):

    uart_printf("\033[2J\033[H");   // standard VT100 clear-screen + cursor home

The control tag [TRACEWELLCLEAR] does the same full reset. It needs no value
and is meant to be sent once at boot, so that every run starts with empty views:

    uart_printf("[TRACEWELLCLEAR]\n");

The [TRACEWELLCLEAR] line itself is then the first line of the raw output (and
of the log); it is no table row.

────────────────────────────────────────────────────────────
2. TAG MONITOR  (side panel, one widget per tag)
────────────────────────────────────────────────────────────
Any line containing a tag in square brackets gets a panel of its own in the tag
monitor. The line is still shown in the raw output, highlighted in cyan, unless
the tag is hidden through the tag filter.

Format:

    [TAGNAME] key1=value1 key2=value2 ...

Rules:
  - Tag names consist of upper-case letters, digits and underscore and start
    with a letter (examples: WDG, VIDEO, I2C_BUS); hyphens are accepted too.
  - The first bracketed name of a line is its tag; it may stand anywhere in
    the line, and the text after its closing bracket is the tag's value.
  - key=value pairs are separated by spaces; values contain no spaces.
  - Without key=value pairs the raw string after the tag is shown unchanged.

List values: items of one value separated by ";" are shown as a multi-line list
under the same key:

    uart_printf("[KICKSTART] Devs=trackdisk.device;input.device\n");

shows the key Devs with trackdisk.device and input.device below each other.

More examples:

    uart_printf("[WDG] uptime=%lu free=%lu\n", uptime_s, chip_free);
    uart_printf("[VIDEO] mode=PAL res=320x256 fps=50\n");
    uart_printf("[KICKSTART] version=3.1 rev=40.68\n");
    uart_printf("[KICKSTART] booting from DF0:\n");

Panels update in place: a periodic message refreshes the values of its panel
instead of scrolling past. Keys a later line does not carry keep their last
value. Each panel also keeps a history ("Verlauf") of its last 5000 values.

Limits: the monitor holds up to 64 panels; further tags are listed, each with
its last value, in one panel "N more tags" below them. A panel shows the
first 100 keys of its tag and the first 16 items of a list; a history line
keeps the first 1000 characters of its value.

────────────────────────────────────────────────────────────
3. TABLE VIEW  (structured / CSV data)
────────────────────────────────────────────────────────────
Lines of delimiter-separated columns fill the "Table view" tab, one row per
line. An optional header line starts with "#" and is sent once; it names the
columns:

    uart_printf("#time_ms,temperature,voltage,current\n");

Data rows follow, one line each, with the same number of columns:

    uart_printf("%lu,%.2f,%.3f,%.4f\n",
                HAL_GetTick(), temp_c, volt_v, curr_a);

Supported delimiters (selectable in UI): , ; TAB | SPACE

Without a header line the columns are named Col 1, Col 2, …

The first line after start or after a clear fixes the columns: send the
header (or the first data row) before any other text, right after
[TRACEWELLCLEAR]. A plain text line that came first would fix a single column.
Lines with another number of fields are left out, so tag lines and other text
can be mixed with the rows. The table keeps the newest 500 rows ("Max rows").

────────────────────────────────────────────────────────────
4. LIVE LOGGING
────────────────────────────────────────────────────────────
Enter a log file path ("Log file:") in the connect dialog before connecting.
Every received line is appended with a  hh:mm:ss.zzz  timestamp.
Each connection adds a "--- Session started" and a "--- Session ended" line.
No firmware changes are needed.

────────────────────────────────────────────────────────────
5. AUTOMATIC SCREENSHOT TRIGGER  (V4L2 / HDMI grabber tab)
────────────────────────────────────────────────────────────
    [SCREENSHOT] <filename>

[SCREENSHOT] is a control tag. The moment the line is received, the current
frame of the V4L2 preview is saved under that name, without any dialog. Use it
to catch short-lived screen contents at the moment the firmware announces them:

    uart_printf("[SCREENSHOT] memdump_%lu.png\n", HAL_GetTick());

Notes:
  - The target folder is set once in the menu "Einstellungen → Screenshot-Ordner…"
    (its tooltip shows the folder). While no folder is set, or before the first
    video frame has arrived, the trigger is reported but no file is written.
  - A name without extension gets .png; .jpg or .jpeg saves a JPEG.
  - Directory parts sent by the firmware are stripped; only the name is used.
  - If the name is already taken, _1, _2, … is appended instead of overwriting.
  - The line also shows up in the tag monitor's SCREENSHOT panel; its "Verlauf"
    (history) tab lists every trigger with its time.

────────────────────────────────────────────────────────────
6. SENDING DATA BACK TO THE FIRMWARE  (debugging)
────────────────────────────────────────────────────────────
The send bar below the views writes bytes to the target:
  - The "Pause" button sends a fixed, configurable byte sequence with one click
    (default "PAUSE\n"). Right-click it to change its label and code; escape
    sequences \n \r \t \xHH are supported (\xHH takes exactly two hex digits;
    \\ and \0 work too).
  - The input line sends the typed text on Enter or with the "Senden" button,
    followed by the selected line ending (none / LF / CRLF / CR).
Both are active only while a port or connection is open. The firmware reads the
data as ordinary UART input; there is no protocol around it:

    if (uart_rx_ready() && uart_getc() == 'P')
        paused = !paused;

────────────────────────────────────────────────────────────
7. COMPLETE EXAMPLE  (Ferrow / Amiga hardware emulation)
────────────────────────────────────────────────────────────
    #include <stdint.h>

    // Clear all Tracewell views, either way:
    //   uart_printf("\033[2J\033[H");
    //   uart_printf("[TRACEWELLCLEAR]\n");

    void report_status(void)
    {
        uart_printf("[WDG] uptime=%lu free=%lu\n", uptime_s(), chip_mem_free());
        uart_printf("[VIDEO] mode=PAL res=320x256 planes=5\n");
        uart_printf("[KICKSTART] version=3.1 rev=40.68\n");
        uart_printf("[KICKSTART] Devs=trackdisk.device;input.device\n");
        uart_printf("%lu,%.2f,%.3f,%.4f\n",
                    HAL_GetTick(), cpu_temp(), vcc_volts(), icc_amps());
    }

    void show_memory_dump(uint32_t addr)
    {
        draw_memory_dump(addr);           // dump is now in the frame buffer
        wait_vblank();                    // ... and on the screen
        uart_printf("[SCREENSHOT] memdump_%lu.png\n", HAL_GetTick());
        delay_ms(2000);                   // keep it visible while it is saved
    }

    void debug_init(void)
    {
        uart_init(115200);                // 115200 baud, 8N1
        uart_printf("[TRACEWELLCLEAR]\n"); // once at boot: start with empty views
        uart_printf("#time_ms,temperature,voltage,current\n");
    }
)ref";

} // namespace

// Builds the window from top to bottom: intro label, text, row of buttons. The widgets get the
// dialog as parent, so Qt deletes them with it and textEdit stays valid for as long as the dialog
// lives.
FormatReferenceDialog::FormatReferenceDialog(QWidget *parent)
    : QDialog(parent)
{
    // The strings here are looked up in the MainWindow context, whereas tr() in this class would
    // use FormatReferenceDialog. After a change of context or source text, translations filed
    // under the old one are no longer found and the English text is shown.
    setWindowTitle(QCoreApplication::translate("MainWindow", "Tracewell – Format Reference"));
    resize(720, 620);

    auto *layout = new QVBoxLayout(this);

    auto *intro = new QLabel(QCoreApplication::translate(
                                     "MainWindow",
                                     "<b>Format Reference</b> – copy this into any AI chat to get "
                                     "Tracewell-compatible output from your firmware:"),
                             this);
    // Set outright rather than left to Qt's guess from the content, so the bold marks work in a
    // translation too. A literal ampersand or angle bracket in the text must therefore be written
    // as an entity.
    intro->setTextFormat(Qt::RichText);
    // Without wrapping, the sentence would stay on one line and its width would become the least
    // width of the dialog.
    intro->setWordWrap(true);
    layout->addWidget(intro);

    textEdit = new QPlainTextEdit(this);
    // Parts can still be selected and copied, but the widget's text stays equal to the guide,
    // which onCopyClicked relies on.
    textEdit->setReadOnly(true);
    QFont font(QStringLiteral("Monospace"));
    // Guides font matching when no family called Monospace is installed. The guide's indented
    // examples are aligned with spaces, and a proportional font would shift their continuation
    // lines and trailing comments.
    font.setStyleHint(QFont::Monospace);
    font.setPointSize(9);
    textEdit->setFont(font);
    // Plain text, so that the angle brackets around filename and stdint.h are shown as typed
    // instead of being read as HTML tags. trimmed() returns a new string and leaves the shared one
    // alone: that one starts with a line break, the widget's text with "# Tracewell".
    textEdit->setPlainText(referenceText().trimmed());
    // Stretch 1 against 0 for the label and the button row: if the dialog is made 100 pixels
    // taller, all 100 go to the text.
    layout->addWidget(textEdit, 1);

    // Made without a parent; addLayout() below hands it to the outer layout, which then owns it.
    auto *buttons = new QHBoxLayout;
    auto *copyButton = new QPushButton(
            QCoreApplication::translate("MainWindow", "📋  Copy to clipboard"), this);
    // Enter in the dialog presses this button unless another one has the focus, since push buttons
    // in a QDialog are auto-default and take Enter while focused.
    copyButton->setDefault(true);
    auto *closeButton = new QPushButton(QCoreApplication::translate("MainWindow", "Close"), this);
    buttons->addWidget(copyButton);
    // Takes up the spare width, which keeps the copy button at the left edge and the close button
    // at the right.
    buttons->addStretch();
    buttons->addWidget(closeButton);
    layout->addLayout(buttons);

    connect(copyButton, &QPushButton::clicked, this, &FormatReferenceDialog::onCopyClicked);
    // Closes with the result Accepted, while Escape goes through reject(); nothing is stored here
    // in either case. Copying, by contrast, leaves the dialog open.
    connect(closeButton, &QPushButton::clicked, this, &QDialog::accept);
}

// Static, so the guide can be had without building a dialog. The text comes with the line breaks
// at both its ends; a caller who wants it as the dialog shows it must trim it.
const QString &FormatReferenceDialog::referenceText()
{
    // The ruled lines, arrows and ellipses lie outside ASCII, hence fromUtf8. In the raw literal
    // the \n and \033 of the examples stay as typed. Its delimiter "ref" is needed: the text has a
    // closing parenthesis right before a quote, in "Netzwerk (TCP)", which would end a raw literal
    // without a delimiter. C++ initialises a local static once, even if several threads arrive
    // together.
    static const QString text = QString::fromUtf8(referenceUtf8);
    return text;
}

void FormatReferenceDialog::onCopyClicked()
{
    // Takes the whole text whatever is selected, where the widget's own copy() would take the
    // selection alone. The mode Clipboard leaves the separate mouse selection of X11 untouched.
    QGuiApplication::clipboard()->setText(textEdit->toPlainText(), QClipboard::Clipboard);
}
