// The main window at its first-start size after a target on 127.0.0.1 printed a few tags with
// two or three keys each and then more tag names than the monitor has panels for: one panel is
// folded by a click on its title, one shows its history. Saved twice: the monitor scrolled to
// its top (compact panels) and to its bottom (the overflow panel).
// Usage: shot_tags top.png bottom.png
#include "appsetup.h"
#include "linksettings.h"
#include "loopbackpeer.h"
#include "mainwindow.h"
#include "tagoverflowpanel.h"
#include "tagpanel.h"
#include "tagwidget.h"

#include <QApplication>
#include <QScrollArea>
#include <QScrollBar>
#include <QSplitter>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <memory>

int main(int argc, char *argv[])
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: shot_tags top.png bottom.png\n");
        return 2;
    }
    QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
    QApplication app(argc, argv);
    setUpApplication(app);

    QByteArray text = "boot: tracewell demo\n"
                      "[WDG] uptime=12 free=30412 state=run\n"
                      "[PWR] vbat=3.71 temp=41.5C\n"
                      "[TEMP] cpu=48 fan=1200\n"
                      "[TEMP] cpu=49 fan=1250 note=fan-curve-step-2-of-5-reached\n"
                      "[VIDEO] mode=1080p fps=60 frames=1523\n"
                      "[WDG] uptime=13 free=30398 state=run\n";
    for (int i = 0; i < TagWidget::maxPanels + 8; ++i)
        text += "[NODE" + QByteArray::number(i).rightJustified(3, '0')
                + "] seen=" + QByteArray::number(i * 7) + '\n';
    text += "[PWR] vbat=3.70 temp=41.7C\n";
    auto sent = std::make_shared<bool>(false);
    LoopbackPeer peer([text, sent](QByteArray &chunk) {
        if (*sent)
            return false;
        chunk = text;
        *sent = true;
        return true;
    });

    MainWindow window;
    window.show();
    if (!QTest::qWaitForWindowExposed(&window))
        return 1;
    LinkSettings link;
    link.kind = LinkSettings::Tcp;
    link.host = QStringLiteral("127.0.0.1");
    link.port = peer.port;
    window.openLink(link);

    auto *tags = window.findChild<TagWidget *>();
    if (!QTest::qWaitFor([tags] { return tags->overflowPanel()->isVisible(); }, 10000))
        return 1;
    QTest::qWait(500);
    // The monitor dragged taller, as a user would to see more panels, and a click on the title
    // of PWR's panel folds it.
    auto *splitter = qobject_cast<QSplitter *>(tags->parentWidget());
    const QList<int> sizes = splitter->sizes();
    splitter->setSizes({sizes.at(0) + sizes.at(1) - 160, 160});
    QTest::qWait(300);
    QTest::mouseClick(tags->panel(QStringLiteral("PWR")), Qt::LeftButton, {}, QPoint(30, 6));
    QTest::qWait(500);
    // TEMP's panel shows its history.
    tags->panel(QStringLiteral("TEMP"))->findChild<QTabWidget *>()->setCurrentIndex(1);
    auto *scroll = tags->findChild<QScrollArea *>();
    scroll->verticalScrollBar()->setValue(0);
    QTest::qWait(300);
    if (!window.grab().save(QString::fromLocal8Bit(argv[1])))
        return 1;
    scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
    QTest::qWait(300);
    return window.grab().save(QString::fromLocal8Bit(argv[2])) ? 0 : 1;
}
