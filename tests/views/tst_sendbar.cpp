/*
 * Drives a SendBar the way a user would, with keys, clicks, pastes and dialogs, and compares the
 * bytes carried by sendRequested, the other signals and the bar's own widgets with expected
 * values. A typical test builds its own bar, calls setConnected(true) because the inputs start out
 * disabled, attaches a QSignalSpy, acts, and then reads the spy. Menus and dialogs hold up the
 * code that opens them, so the helpers at the top queue a handler on a timer before the test opens
 * anything. The line ending is picked by combo index, which ties many tests to the order of its
 * entries.
 */
#include "sendbar.h"
#include "testwait.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <functional>

namespace {

// Waits (while the caller's modal loop runs) for a modal dialog or popup menu and hands it over.
void whenShown(const std::function<QWidget *()> &find,
               const std::function<void(QWidget *)> &act,
               int tries = 300)
{
    // Polls instead of waiting: a lookup every 10 ms that queues the next one on failure, so 300
    // tries give up after roughly three seconds. Giving up is silent, so a caller has to check a
    // flag of its own to learn whether the handler ran. Both functions are captured by value
    // because whenShown returns before the timer fires; whatever the handler itself captures by
    // reference must still be alive then.
    QTimer::singleShot(10, qApp, [find, act, tries] {
        if (QWidget *widget = find())
            act(widget);
        else if (tries > 0)
            whenShown(find, act, tries - 1);
    });
}

// The handler receives a null pointer if the active modal widget is not a QDialog.
void whenDialogShown(const std::function<void(QDialog *)> &act)
{
    whenShown([] { return QApplication::activeModalWidget(); },
              [act](QWidget *w) { act(qobject_cast<QDialog *>(w)); });
}

// Finds a field by its zero-based row, since the dialog's edits are reached through its layout and
// not by name: row 0 is the label, row 1 the code. Gives null if there is no form layout or the
// field is not a line edit; the row itself must exist and have a field.
QLineEdit *formField(QDialog *dialog, int row)
{
    auto *form = dialog->findChild<QFormLayout *>();
    return form ? qobject_cast<QLineEdit *>(form->itemAt(row, QFormLayout::FieldRole)->widget())
                : nullptr;
}

// Types the text into the bar's input line and presses Enter.
void sendTyped(SendBar &bar, const QString &text)
{
    // The bar must be connected first, as a disabled input line ignores key events.
    QTest::keyClicks(bar.inputEdit, text);
    QTest::keyClick(bar.inputEdit, Qt::Key_Return);
}

// Turns the first argument of each recorded signal into text, in the order sent, so that a whole
// run of lines can be compared as one list. Meant for a spy on sendRequested.
QStringList sentBytes(const QSignalSpy &spy)
{
    QStringList out;
    for (const QList<QVariant> &args : spy)
        out << QString::fromUtf8(args.at(0).toByteArray());
    return out;
}

} // namespace

class tst_SendBar : public QObject
{
    Q_OBJECT

private slots:
    void startsDisconnectedWithDefaults();
    void setConnectedEnablesInputsButNotLineEnding();
    // Qt Test calls a slot ending in _data first, then runs its namesake once for each row added
    // there. The pairing rests on the name alone, so both must be renamed together.
    void pauseButtonSendsDecodedCode_data();
    void pauseButtonSendsDecodedCode();
    void pauseButtonIgnoresLineEnding();
    void typedTextIsSentWithLineEnding_data();
    void typedTextIsSentWithLineEnding();
    void emptyInputSendsNothing();
    void lineEndingChangeReportsConfigChange();
    void tooltipShowsEscapedCode();
    void configureDialogEditsLabelAndCode_data();
    void configureDialogEditsLabelAndCode();
    void rightClickOpensConfigureDialog();
    void disabledButtonOffersNoContextMenu();
    void upAndDownWalkTheHistory();
    void historyKeepsTheLast100WithoutRepeats();
    void storedHistoryIsCleanedUp();
    void multiLineTextIsSentLineByLine_data();
    void multiLineTextIsSentLineByLine();
};

void tst_SendBar::startsDisconnectedWithDefaults()
{
    SendBar bar(nullptr);
    QCOMPARE(bar.buttonLabel, QStringLiteral("Pause"));
    // The doubled backslash is C++ quoting: the stored code is seven characters ending in a
    // backslash and an n. It is turned into a real newline when it is sent.
    QCOMPARE(bar.buttonCode, QStringLiteral("PAUSE\\n"));
    QCOMPARE(bar.pauseButton->text(), QStringLiteral("Pause"));
    QCOMPARE(bar.sendButton->text(), QStringLiteral("Senden"));
    QCOMPARE(bar.inputEdit->placeholderText(),
             QStringLiteral("Text eingeben und Enter drücken, um über UART zu senden…"));
    QCOMPARE(bar.lineEndingCombo->count(), 4);
    QCOMPARE(bar.lineEndingCombo->currentIndex(), 1);
    // Pins the order as well as the wording, because the other tests choose an ending by index: 0
    // none, 1 LF, 2 CRLF, 3 CR.
    const QStringList items{QStringLiteral("kein Zeilenende"),
                            QStringLiteral("\\n (LF)"),
                            QStringLiteral("\\r\\n (CRLF)"),
                            QStringLiteral("\\r (CR)")};
    for (int i = 0; i < items.size(); ++i)
        QCOMPARE(bar.lineEndingCombo->itemText(i), items.at(i));
    QVERIFY(!bar.pauseButton->isEnabled());
    QVERIFY(!bar.inputEdit->isEnabled());
    QVERIFY(!bar.sendButton->isEnabled());
    // The line ending is a setting, not a way to send, so it can be changed without a connection.
    QVERIFY(bar.lineEndingCombo->isEnabled());
}

void tst_SendBar::setConnectedEnablesInputsButNotLineEnding()
{
    SendBar bar(nullptr);
    bar.setConnected(true);
    QVERIFY(bar.pauseButton->isEnabled());
    QVERIFY(bar.inputEdit->isEnabled());
    QVERIFY(bar.sendButton->isEnabled());
    QVERIFY(bar.lineEndingCombo->isEnabled());
    // Going back to disconnected shows that the call works in both directions and does not just
    // unlock the widgets once.
    bar.setConnected(false);
    QVERIFY(!bar.pauseButton->isEnabled());
    QVERIFY(!bar.inputEdit->isEnabled());
    QVERIFY(!bar.sendButton->isEnabled());
    QVERIFY(bar.lineEndingCombo->isEnabled());
}

void tst_SendBar::pauseButtonSendsDecodedCode_data()
{
    // The code is what a user would type, before decoding. Columns must be filled in the order
    // they are declared, with exactly these types, or QFETCH cannot read them.
    QTest::addColumn<QString>("code");
    QTest::addColumn<QByteArray>("bytes");

    QTest::newRow("default") << QStringLiteral("PAUSE\\n") << QByteArray("PAUSE\n");
    QTest::newRow("two hex escapes") << QStringLiteral("\\x41\\x42") << QByteArray("AB");
    QTest::newRow("hex upper and lower digits")
            << QStringLiteral("\\xfF\\x0a") << QByteArray("\xff\x0a", 2);
    // A hex escape takes exactly two hex digits. Anything less stays in the output as typed,
    // including its backslash and x, so no input is lost.
    QTest::newRow("hex with one digit at end") << QStringLiteral("\\x4") << QByteArray("\\x4");
    QTest::newRow("hex with non-digits") << QStringLiteral("\\xZZ") << QByteArray("\\xZZ");
    QTest::newRow("hex with one bad digit") << QStringLiteral("\\x4g") << QByteArray("\\x4g");
    QTest::newRow("x at end") << QStringLiteral("a\\x") << QByteArray("a\\x");
    // General number parsers accept a sign or a blank, so "-1", "+f" or " f" could slip through as
    // a value. These rows demand that both characters after the x are hex digits.
    QTest::newRow("hex with a minus sign") << QStringLiteral("\\x-1") << QByteArray("\\x-1");
    QTest::newRow("hex with a plus sign") << QStringLiteral("\\x+f") << QByteArray("\\x+f");
    QTest::newRow("hex after a blank") << QStringLiteral("\\x f") << QByteArray("\\x f");
    QTest::newRow("hex digit then blank keeps the blank")
            << QStringLiteral("\\x1 Q") << QByteArray("\\x1 Q");
    QTest::newRow("highest byte") << QStringLiteral("\\xfF") << QByteArray("\xff");
    QTest::newRow("unknown escape") << QStringLiteral("\\q") << QByteArray("\\q");
    QTest::newRow("trailing backslash") << QStringLiteral("abc\\") << QByteArray("abc\\");
    // Decoding goes from left to right and uses up each pair once. Here the two backslashes become
    // one and the n stays a plain letter; replacing escapes in separate passes could wrongly make
    // a newline of the rest.
    QTest::newRow("escaped backslash then n") << QStringLiteral("\\\\n") << QByteArray("\\n");
    QTest::newRow("escaped backslash then newline")
            << QStringLiteral("\\\\\\n") << QByteArray("\\\n");
    QTest::newRow("escaped backslash then x41") << QStringLiteral("\\\\x41") << QByteArray("\\x41");
    // The length is given because QByteArray would otherwise stop at the first zero byte and the
    // expected value would be empty.
    QTest::newRow("nul") << QStringLiteral("\\0") << QByteArray("\0", 1);
    QTest::newRow("nul between letters") << QStringLiteral("a\\0b") << QByteArray("a\0b", 3);
    QTest::newRow("cr tab") << QStringLiteral("\\r\\t") << QByteArray("\r\t");
    QTest::newRow("upper-case X is no escape") << QStringLiteral("\\X41") << QByteArray("\\X41");
    QTest::newRow("upper-case N is no escape") << QStringLiteral("\\N") << QByteArray("\\N");
    // After an unknown escape decoding carries on: the backslash and q are kept, and the
    // backslash-n behind them still becomes a newline.
    QTest::newRow("backslash before backslash-n")
            << QStringLiteral("\\q\\n") << QByteArray("\\q\n");
    // An empty code still emits the signal once, with no bytes, unlike an empty input line, which
    // emits nothing.
    QTest::newRow("empty") << QString() << QByteArray();
    QTest::newRow("umlaut as UTF-8") << QStringLiteral("ä") << QByteArray("\xc3\xa4");
    // The character after a stray backslash must survive whole: one backslash byte, then the two
    // UTF-8 bytes of the letter.
    QTest::newRow("backslash before latin-1 letter")
            << QStringLiteral("\\ä") << QByteArray("\\\xc3\xa4");
    QTest::newRow("backslash before euro sign")
            << QStringLiteral("\\€") << QByteArray("\\\xe2\x82\xac");
    // QString holds this character as two surrogate halves. They have to be encoded together to
    // give these four bytes; converting one half at a time would destroy it.
    QTest::newRow("character outside the BMP")
            << QString::fromUtf8("go\xf0\x9f\x98\x80") << QByteArray("go\xf0\x9f\x98\x80");
    QTest::newRow("spaces kept") << QStringLiteral(" a ") << QByteArray(" a ");
}

void tst_SendBar::pauseButtonSendsDecodedCode()
{
    QFETCH(QString, code);
    QFETCH(QByteArray, bytes);

    SendBar bar(nullptr);
    bar.setConnected(true);
    // Sets the member directly to skip the dialog; updateButton then brings the button's text and
    // tooltip in line with it.
    bar.buttonCode = code;
    bar.updateButton();
    // A spy records only what is emitted after it is built, so it has to exist before the click.
    QSignalSpy spy(&bar, &SendBar::sendRequested);
    QTest::mouseClick(bar.pauseButton, Qt::LeftButton);
    // The count comes first: QCOMPARE leaves the test on failure, so at(0) is not reached with an
    // empty spy.
    QCOMPARE(spy.count(), 1);
    QCOMPARE(spy.at(0).at(0).toByteArray(), bytes);
    // Checks the static decoder on its own too, so a failure shows whether decoding or sending is
    // at fault.
    QCOMPARE(SendBar::decodeEscapes(code), bytes);
}

void tst_SendBar::pauseButtonIgnoresLineEnding()
{
    SendBar bar(nullptr);
    bar.setConnected(true);
    QSignalSpy spy(&bar, &SendBar::sendRequested);
    // The spy keeps adding up over the loop, so the signal for an ending sits at that same index.
    // With CRLF chosen (index 2), the third signal must still carry the code's own single newline.
    for (int ending = 0; ending < bar.lineEndingCombo->count(); ++ending) {
        bar.lineEndingCombo->setCurrentIndex(ending);
        QTest::mouseClick(bar.pauseButton, Qt::LeftButton);
        QCOMPARE(spy.count(), ending + 1);
        QCOMPARE(spy.at(ending).at(0).toByteArray(), QByteArray("PAUSE\n"));
    }
}

void tst_SendBar::typedTextIsSentWithLineEnding_data()
{
    // The ending column is an index into the line ending combo; viaButton chooses between the send
    // button and Enter.
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("ending");
    QTest::addColumn<bool>("viaButton");
    QTest::addColumn<QByteArray>("bytes");

    QTest::newRow("CRLF, Enter") << QStringLiteral("abc") << 2 << false << QByteArray("abc\r\n");
    QTest::newRow("none, Enter") << QStringLiteral("abc") << 0 << false << QByteArray("abc");
    QTest::newRow("LF, button") << QStringLiteral("abc") << 1 << true << QByteArray("abc\n");
    QTest::newRow("CR, button") << QStringLiteral("abc") << 3 << true << QByteArray("abc\r");
    QTest::newRow("umlaut as UTF-8") << QStringLiteral("ä") << 0 << false << QByteArray("\xc3\xa4");
    // Escapes belong to the button's code only. Typed text goes out as it stands, with the
    // backslashes and outer blanks kept, and just the chosen CR is added.
    QTest::newRow("no escapes, no trimming")
            << QStringLiteral("  a\\n\\x41  ") << 3 << true << QByteArray("  a\\n\\x41  \r");
    // A lone blank counts as text and is sent; only a truly empty line is held back.
    QTest::newRow("single space") << QStringLiteral(" ") << 1 << false << QByteArray(" \n");
    // QLineEdit's own limit is 32,767 characters.
    QTest::newRow("pasted text beyond 32,767 characters")
            << QString(40000, u'p') << 0 << false << QByteArray(40000, 'p');
}

void tst_SendBar::typedTextIsSentWithLineEnding()
{
    QFETCH(QString, text);
    QFETCH(int, ending);
    QFETCH(bool, viaButton);
    QFETCH(QByteArray, bytes);

    SendBar bar(nullptr);
    bar.setConnected(true);
    bar.lineEndingCombo->setCurrentIndex(ending);
    QSignalSpy spy(&bar, &SendBar::sendRequested);
    // Puts the text in with one call, which keeps the 40,000 character row quick. The comparison
    // below then proves that nothing was cut off before sending.
    bar.inputEdit->insert(text);
    QCOMPARE(bar.inputEdit->text(), text);
    if (viaButton)
        QTest::mouseClick(bar.sendButton, Qt::LeftButton);
    else
        QTest::keyClick(bar.inputEdit, Qt::Key_Return);
    QCOMPARE(spy.count(), 1);
    QCOMPARE(spy.at(0).at(0).toByteArray(), bytes);
    QVERIFY(bar.inputEdit->text().isEmpty());
}

void tst_SendBar::emptyInputSendsNothing()
{
    SendBar bar(nullptr);
    bar.setConnected(true);
    QSignalSpy spy(&bar, &SendBar::sendRequested);
    // Tries both ways of sending with all the endings. Even when an ending is chosen, an empty
    // line must not go out as a bare line ending.
    for (int ending = 0; ending < bar.lineEndingCombo->count(); ++ending) {
        bar.lineEndingCombo->setCurrentIndex(ending);
        QTest::keyClick(bar.inputEdit, Qt::Key_Return);
        QTest::mouseClick(bar.sendButton, Qt::LeftButton);
    }
    QCOMPARE(spy.count(), 0);
    QVERIFY(bar.inputEdit->text().isEmpty());
}

void tst_SendBar::lineEndingChangeReportsConfigChange()
{
    SendBar bar(nullptr);
    QSignalSpy spy(&bar, &SendBar::configChanged);
    // Index 1 is already the default, so selecting it changes nothing and must not report a change
    // that would need storing.
    bar.lineEndingCombo->setCurrentIndex(1);
    QCOMPARE(spy.count(), 0);
    bar.lineEndingCombo->setCurrentIndex(0);
    QCOMPARE(spy.count(), 1);
    bar.lineEndingCombo->setCurrentIndex(3);
    QCOMPARE(spy.count(), 2);
}

void tst_SendBar::tooltipShowsEscapedCode()
{
    SendBar bar(nullptr);
    // The code is shown in its escaped form, so the tooltip holds a backslash and an n, followed
    // by a real line break before the hint.
    QCOMPARE(bar.pauseButton->toolTip(),
             QStringLiteral("Sendet über UART: PAUSE\\n\n(Rechtsklick zum Ändern)"));
    bar.buttonLabel = QStringLiteral("Step");
    // The %1 guards against the code being treated as a placeholder when the tooltip text is put
    // together; it has to show up unchanged.
    bar.buttonCode = QStringLiteral("\\x01%1");
    bar.updateButton();
    QCOMPARE(bar.pauseButton->text(), QStringLiteral("Step"));
    QCOMPARE(bar.pauseButton->toolTip(),
             QStringLiteral("Sendet über UART: \\x01%1\n(Rechtsklick zum Ändern)"));
}

void tst_SendBar::configureDialogEditsLabelAndCode_data()
{
    // The first three columns are what is entered in the dialog and how it is closed; the others
    // are what the bar must hold and send afterwards.
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("code");
    QTest::addColumn<bool>("accept");
    QTest::addColumn<QString>("expectedLabel");
    QTest::addColumn<QString>("expectedCode");
    QTest::addColumn<QByteArray>("expectedBytes");

    QTest::newRow("accepted") << QStringLiteral("Step") << QStringLiteral("\\x01") << true
                              << QStringLiteral("Step") << QStringLiteral("\\x01")
                              << QByteArray("\x01");
    // Blanks around a label carry no meaning and go, but in the code they are bytes to be sent and
    // have to stay.
    QTest::newRow("label trimmed, code kept")
            << QStringLiteral("  Go  ") << QStringLiteral(" g\\r ") << true << QStringLiteral("Go")
            << QStringLiteral(" g\\r ") << QByteArray(" g\r ");
    // A label that is empty after trimming would leave a button without text, so it falls back to
    // the default.
    QTest::newRow("blank label becomes Pause")
            << QStringLiteral("   ") << QStringLiteral("s") << true << QStringLiteral("Pause")
            << QStringLiteral("s") << QByteArray("s");
    QTest::newRow("empty code allowed") << QStringLiteral("Nop") << QString() << true
                                        << QStringLiteral("Nop") << QString() << QByteArray();
    // After Cancel the bar must still have its defaults, whatever was typed into the fields.
    QTest::newRow("cancelled") << QStringLiteral("Other") << QStringLiteral("x") << false
                               << QStringLiteral("Pause") << QStringLiteral("PAUSE\\n")
                               << QByteArray("PAUSE\n");
}

void tst_SendBar::configureDialogEditsLabelAndCode()
{
    QFETCH(QString, label);
    QFETCH(QString, code);
    QFETCH(bool, accept);
    QFETCH(QString, expectedLabel);
    QFETCH(QString, expectedCode);
    QFETCH(QByteArray, expectedBytes);

    SendBar bar(nullptr);
    bar.setConnected(true);
    QSignalSpy configSpy(&bar, &SendBar::configChanged);
    QString seenTitle, seenLabel, seenCode, seenInfo;
    // A failing QVERIFY inside the handler leaves only the handler, not the test. This flag is set
    // once the handler has passed its checks, and the test verifies it afterwards.
    bool answered = false;
    // Must be queued before configureButton, which does not return until the dialog is closed.
    // What the dialog shows is copied into locals here and compared after it has closed.
    whenDialogShown([&](QDialog *dialog) {
        QVERIFY(dialog);
        seenTitle = dialog->windowTitle();
        QLineEdit *labelEdit = formField(dialog, 0);
        QLineEdit *codeEdit = formField(dialog, 1);
        QVERIFY(labelEdit && codeEdit);
        seenLabel = labelEdit->text();
        seenCode = codeEdit->text();
        if (auto *info = dialog->findChild<QLabel *>(); info)
            seenInfo = info->text();
        labelEdit->setText(label);
        codeEdit->setText(code);
        auto *buttons = dialog->findChild<QDialogButtonBox *>();
        QVERIFY(buttons);
        answered = true;
        buttons->button(accept ? QDialogButtonBox::Ok : QDialogButtonBox::Cancel)->click();
    });
    bar.configureButton();
    QVERIFY(answered);
    QCOMPARE(seenTitle, QStringLiteral("Button konfigurieren"));
    QCOMPARE(seenLabel, QStringLiteral("Pause"));
    QCOMPARE(seenCode, QStringLiteral("PAUSE\\n"));
    QVERIFY(seenInfo.contains(QStringLiteral("<tt>\\n \\r \\t \\\\ \\xHH</tt>")));

    QCOMPARE(bar.buttonLabel, expectedLabel);
    QCOMPARE(bar.buttonCode, expectedCode);
    QCOMPARE(bar.pauseButton->text(), expectedLabel);
    // Accepting reports one change, cancelling none.
    QCOMPARE(configSpy.count(), accept ? 1 : 0);
    QVERIFY(bar.pauseButton->toolTip().contains(expectedCode));

    // Clicking the button shows that the new code is really what gets sent, not just what is
    // displayed.
    QSignalSpy sendSpy(&bar, &SendBar::sendRequested);
    QTest::mouseClick(bar.pauseButton, Qt::LeftButton);
    QCOMPARE(sendSpy.count(), 1);
    QCOMPARE(sendSpy.at(0).at(0).toByteArray(), expectedBytes);

    // The dialog is released once the event loop runs again.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // Sending the deferred deletes by hand stands in for the event loop. A dialog still found here
    // would mean that each configuration leaves another one behind as a child of the bar.
    QVERIFY(!bar.findChild<QDialog *>());
}

void tst_SendBar::rightClickOpensConfigureDialog()
{
    SendBar bar(nullptr);
    bar.setConnected(true);
    bar.show();
    QVERIFY(QTest::qWaitForWindowExposed(&bar));

    QString menuText;
    bool dialogSeen = false;
    // First of two nested waits: this handler deals with the menu and queues the one for the
    // dialog. It has to be set up before the event is sent, as an open menu may hold up the code
    // below.
    whenShown([] { return QApplication::activePopupWidget(); },
              [&](QWidget *popup) {
                  auto *menu = qobject_cast<QMenu *>(popup);
                  QVERIFY(menu);
                  QCOMPARE(menu->actions().size(), 1);
                  menuText = menu->actions().first()->text();
                  // Queued before the keys are pressed, because Return may open the dialog at once
                  // and not come back until it is closed.
                  whenDialogShown([&](QDialog *dialog) {
                      dialogSeen = true;
                      formField(dialog, 0)->setText(QStringLiteral("Halt"));
                      formField(dialog, 1)->setText(QStringLiteral("H"));
                      dialog->accept();
                  });
                  // Down highlights the single entry and Return triggers it.
                  QTest::keyClick(menu, Qt::Key_Down);
                  QTest::keyClick(menu, Qt::Key_Return);
              });
    const QPoint pos(5, 5);
    // The event goes straight to the button, so the test does not depend on how the platform turns
    // a right click into a menu request.
    QContextMenuEvent event(QContextMenuEvent::Mouse, pos, bar.pauseButton->mapToGlobal(pos));
    QApplication::sendEvent(bar.pauseButton, &event);

    // The dialog may open only after sendEvent has returned, so this keeps the event loop running
    // until the flag is set or the time is up.
    QTRY_VERIFY_WITH_TIMEOUT(dialogSeen, testWaitMs);
    QCOMPARE(menuText, QStringLiteral("Code konfigurieren…"));
    QCOMPARE(bar.buttonLabel, QStringLiteral("Halt"));
    QCOMPARE(bar.buttonCode, QStringLiteral("H"));
    QVERIFY(!QApplication::activePopupWidget());
}

void tst_SendBar::disabledButtonOffersNoContextMenu()
{
    SendBar bar(nullptr);
    bar.show();
    QVERIFY(QTest::qWaitForWindowExposed(&bar));
    bool popupSeen = false;
    // Closes a menu that should not be there, so that a failure shows as a failed check and not as
    // a test stuck in the menu.
    whenShown([] { return QApplication::activePopupWidget(); },
              [&](QWidget *popup) {
                  popupSeen = true;
                  popup->close();
              },
              5);
    const QPoint pos(5, 5);
    QContextMenuEvent event(QContextMenuEvent::Mouse, pos, bar.pauseButton->mapToGlobal(pos));
    QApplication::sendEvent(bar.pauseButton, &event);
    // Five retries make six lookups, about 60 ms, so the wait outlasts them. It also lets the
    // polling end while popupSeen, captured by reference, still exists.
    QTest::qWait(100);
    QVERIFY(!popupSeen);
    QCOMPARE(bar.buttonCode, QStringLiteral("PAUSE\\n"));
}

void tst_SendBar::upAndDownWalkTheHistory()
{
    SendBar bar(nullptr);
    bar.setConnected(true);
    QSignalSpy history(&bar, &SendBar::historyChanged);
    // Four lines are sent but three kept: the second "reset" directly follows the first.
    sendTyped(bar, QStringLiteral("help"));
    sendTyped(bar, QStringLiteral("reset"));
    sendTyped(bar, QStringLiteral("reset"));
    sendTyped(bar, QStringLiteral("status 1"));
    // A repeat of the line before is not kept again, and changes nothing to store.
    QCOMPARE(bar.history(), (QStringList{"help", "reset", "status 1"}));
    QCOMPARE(history.count(), 3);

    // Left unsent on purpose: this draft has to come back when Down moves past the newest entry.
    QTest::keyClicks(bar.inputEdit, QStringLiteral("sta"));
    // Presses one key and returns the text then in the input line, so that the checks below read
    // as a walk through the history.
    const auto key = [&](Qt::Key k) {
        QTest::keyClick(bar.inputEdit, k);
        return bar.inputEdit->text();
    };
    QCOMPARE(key(Qt::Key_Up), QStringLiteral("status 1"));
    QCOMPARE(key(Qt::Key_Up), QStringLiteral("reset"));
    QCOMPARE(key(Qt::Key_Up), QStringLiteral("help"));
    // The oldest stays; past the newest is what was being typed, and no further.
    QCOMPARE(key(Qt::Key_Up), QStringLiteral("help"));
    QCOMPARE(key(Qt::Key_Down), QStringLiteral("reset"));
    QCOMPARE(key(Qt::Key_Down), QStringLiteral("status 1"));
    QCOMPARE(key(Qt::Key_Down), QStringLiteral("sta"));
    QCOMPARE(key(Qt::Key_Down), QStringLiteral("sta"));

    // A line taken from the history is sent as typed and becomes the newest.
    key(Qt::Key_Up);
    // From the draft, the first Up shows "status 1" and this second one "reset".
    key(Qt::Key_Up);
    QSignalSpy sent(&bar, &SendBar::sendRequested);
    QTest::keyClick(bar.inputEdit, Qt::Key_Return);
    QCOMPARE(sentBytes(sent), QStringList{"reset\n"});
    // "reset" is kept again because the line before it is "status 1"; only direct repeats are
    // dropped, not earlier ones.
    QCOMPARE(bar.history(), (QStringList{"help", "reset", "status 1", "reset"}));
    QVERIFY(bar.inputEdit->text().isEmpty());
    // Sending starts the walk afresh: Up begins at the newest line, and Down returns to an empty
    // line, not to the old draft "sta".
    QCOMPARE(key(Qt::Key_Up), QStringLiteral("reset"));
    QCOMPARE(key(Qt::Key_Down), QString());
}

void tst_SendBar::historyKeepsTheLast100WithoutRepeats()
{
    SendBar bar(nullptr);
    bar.setConnected(true);
    for (int i = 0; i < 130; ++i)
        sendTyped(bar, QStringLiteral("cmd %1").arg(i));
    const QStringList kept = bar.history();
    QCOMPARE(kept.size(), SendBar::maxHistory);
    QCOMPARE(kept.first(), QStringLiteral("cmd 30"));
    QCOMPARE(kept.last(), QStringLiteral("cmd 129"));
    // The first Up shows "cmd 129", the hundredth "cmd 30", so the whole list can be reached with
    // the keys.
    for (int i = 0; i < 100; ++i)
        QTest::keyClick(bar.inputEdit, Qt::Key_Up);
    QCOMPARE(bar.inputEdit->text(), QStringLiteral("cmd 30"));
}

void tst_SendBar::storedHistoryIsCleanedUp()
{
    SendBar bar(nullptr);
    bar.setConnected(true);
    // Mixes what a stored list must not bring in: an empty entry, a direct repeat and entries with
    // line breaks.
    QStringList stored{"", "a", "a", "b\nc", "b", "two\nlines", "a"};
    for (int i = 0; i < 120; ++i)
        stored << QStringLiteral("n%1").arg(i);
    bar.setHistory(stored);
    // Cleaning leaves a, b, a and the 120 numbered lines, 123 in all. The limit then drops the
    // oldest 23: those three and n0 to n19.
    QCOMPARE(bar.history().size(), SendBar::maxHistory);
    QCOMPARE(bar.history().first(), QStringLiteral("n20"));

    // Replaces the earlier list instead of adding to it. The last "a" stays because, once
    // "two\nlines" is dropped, its neighbour is "b". Entries with line breaks are dropped whole,
    // not split.
    bar.setHistory({"", "a", "a", "b\nc", "b", "two\nlines", "a"});
    QCOMPARE(bar.history(), (QStringList{"a", "b", "a"}));
    QTest::keyClick(bar.inputEdit, Qt::Key_Up);
    QCOMPARE(bar.inputEdit->text(), QStringLiteral("a"));
}

void tst_SendBar::multiLineTextIsSentLineByLine_data()
{
    // The input line starts with the text in before and the cursor at the given position; pasted
    // goes in there. The sent column lists one entry per expected signal, ending included.
    QTest::addColumn<QString>("before");
    QTest::addColumn<int>("cursor");
    QTest::addColumn<QString>("pasted");
    QTest::addColumn<int>("ending");
    QTest::addColumn<QString>("how");
    QTest::addColumn<QStringList>("sent");

    const QString three = QStringLiteral("help\nreset\nstatus");
    // Adds all the cases twice, once for each way in. The way is part of the row's name, which
    // keeps the names distinct.
    for (const char *how : {"keys", "insert"}) {
        const QString h = QString::fromLatin1(how);
        QTest::addRow("three lines, LF, %s", how) << QString() << 0 << three << 1 << h
                                                  << QStringList{"help\n", "reset\n", "status\n"};
        // A CRLF is one break. Counting its two characters separately would send an extra empty
        // line between a and b.
        QTest::addRow("CRLF between, CRLF sent, %s", how)
                << QString() << 0 << QStringLiteral("a\r\nb\r\n") << 2 << h
                << QStringList{"a\r\n", "b\r\n"};
        QTest::addRow("trailing empty lines are not sent, %s", how)
                << QString() << 0 << QStringLiteral("a\nb\n\n") << 3 << h
                << QStringList{"a\r", "b\r"};
        // An empty line between others is sent as just its ending, so the receiver sees the same
        // blank line.
        QTest::addRow("an empty line inside is its ending, %s", how)
                << QString() << 0 << QStringLiteral("a\n\nb") << 1 << h
                << QStringList{"a\n", "\n", "b\n"};
        // With no ending chosen the inner empty line has no bytes at all, so no signal is emitted
        // for it.
        QTest::addRow("without an ending an empty line is nothing, %s", how)
                << QString() << 0 << QStringLiteral("a\n\nb\n") << 0 << h << QStringList{"a", "b"};
        // Inserting at position 4 gives "say one", a break and "two !": the text before the cursor
        // joins the first line, the text after it the last.
        QTest::addRow("pasted into typed text, %s", how)
                << QStringLiteral("say !") << 4 << QStringLiteral("one\ntwo ") << 1 << h
                << QStringList{"say one\n", "two !\n"};
        QTest::addRow("CR alone and Unicode separators, %s", how)
                << QString() << 0 << QStringLiteral("a\rb\u2028c\u2029d") << 1 << h
                << QStringList{"a\n", "b\n", "c\n", "d\n"};
        QTest::addRow("only a line break, %s", how)
                << QStringLiteral("x") << 1 << QStringLiteral("\n") << 1 << h << QStringList{"x\n"};
    }
}

// Pasted with the keys (Ctrl+V) or inserted as a paste from the context menu or a drop does.
void tst_SendBar::multiLineTextIsSentLineByLine()
{
    QFETCH(QString, before);
    QFETCH(int, cursor);
    QFETCH(QString, pasted);
    QFETCH(int, ending);
    QFETCH(QString, how);
    QFETCH(QStringList, sent);

    SendBar bar(nullptr);
    bar.setConnected(true);
    bar.lineEndingCombo->setCurrentIndex(ending);
    // The starting text is set before the spy is built, so only the paste itself can add signals.
    bar.inputEdit->setText(before);
    bar.inputEdit->setCursorPosition(cursor);
    QSignalSpy spy(&bar, &SendBar::sendRequested);
    if (how == QLatin1String("keys")) {
        QApplication::clipboard()->setText(pasted);
        // Makes sure the clipboard took the text unchanged, line breaks included; otherwise a
        // clipboard problem would look like a fault in the bar.
        QCOMPARE(QApplication::clipboard()->text(), pasted);
        QTest::keyClick(bar.inputEdit, Qt::Key_V, Qt::ControlModifier);
    } else {
        bar.inputEdit->insert(pasted);
    }
    QCOMPARE(sentBytes(spy), sent);
    QVERIFY(bar.inputEdit->text().isEmpty());
    // Undo cannot bring the text back to be sent again.
    QTest::keyClick(bar.inputEdit, Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(spy.count(), sent.size());
    QVERIFY(bar.inputEdit->text().isEmpty());
    QStringList lines;
    // Works out the expected history from the sent lines: endings removed, empty lines and direct
    // repeats left out. For "a", an empty line and "b" that gives a, b. The loop takes copies
    // because remove changes the string.
    for (QString line : sent) {
        line.remove(u'\r').remove(u'\n');
        if (!line.isEmpty() && (lines.isEmpty() || lines.last() != line))
            lines << line;
    }
    QCOMPARE(bar.history(), lines);
}

// Supplies a main function that creates the QApplication the widgets need and runs the slots. The
// moc file is included below because the Q_OBJECT class is defined in this source file and not in
// a header.
QTEST_MAIN(tst_SendBar)
#include "tst_sendbar.moc"
