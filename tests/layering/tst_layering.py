#!/usr/bin/env python3
"""The layering check on small source trees: a clean one passes, each way of breaking a layer
fails with a message that names it. Usage: tst_layering.py PATH/TO/layering.py"""

import os
import subprocess
import sys
import tempfile
import unittest

SCRIPT = None

# A tree in which every library includes only what it may, connectdialog.* being link_ui's.
CLEAN = {
    "src/core/csv.h": "#include <QString>\n#include <QtGlobal>\n",
    "src/widgets/buttonfont.h": '#include "csv.h"\n#include <QWidget>\n',
    "src/link/serialworker.h": "#include <QObject>\n#include <vector>\n",
    "src/link/serialworker.cpp": '#include "serialworker.h"\n#include "csv.h"\n'
                                 "#include <QSerialPort>\n#include <QTcpSocket>\n",
    "src/link/connectdialog.h": "#include <QDialog>\n",
    "src/link/connectdialog.cpp": '#include "connectdialog.h"\n#include "serialworker.h"\n'
                                  '#include "buttonfont.h"\n#include <QComboBox>\n',
    "src/audio/audiothread.cpp": "#include <alsa/asoundlib.h>\n#include <QThread>\n",
    "src/views/rawview.h": '#include "buttonfont.h"\n#include <QPlainTextEdit>\n',
    "src/plot/plotview.h": '#include "csv.h"\n#include <qcustomplot.h>\n',
    "src/video/videowidget.h": '#include "buttonfont.h"\n#include <QImage>\n',
    "src/app/mainwindow.cpp": '#include "plotview.h"\n#include "rawview.h"\n'
                              '#include "connectdialog.h"\n#include "videowidget.h"\n',
    "src/plot/CMakeLists.txt": "# the Plot tab\ntarget_link_libraries(tracewell_plot PUBLIC "
                               "tracewell_settings tracewell_core tracewell_widgets\n"
                               "    Qt6::Widgets QCustomPlotQt6::QCustomPlotQt6)\n",
    "src/audio/CMakeLists.txt": "target_link_libraries(tracewell_audio PUBLIC Qt6::Core "
                                "PRIVATE ALSA::ALSA)\n",
}

# name, files added to or replacing those of the clean tree, texts the failure must show
BROKEN = [
    ("core includes a Widgets header", {"src/core/csv.h": "#include <QWidget>\n"},
     ["src/core/csv.h: #include <QWidget>", "tracewell_core links no Widgets and no Gui",
      "QtWidgets"]),
    ("link includes a Gui header", {"src/link/serialworker.h": "#include <QtGui/QImage>\n"},
     ["src/link/serialworker.h", "tracewell_link links no Widgets and no Gui", "QtGui"]),
    ("audio includes a Gui header", {"src/audio/audiothread.cpp": "#include <QColor>\n"},
     ["tracewell_audio links no Widgets and no Gui"]),
    ("plot includes a views header",
     {"src/plot/plotview.cpp": '#include "plotview.h"\n#include "rawview.h"\n'},
     ['src/plot/plotview.cpp: #include "rawview.h": a header of tracewell_views, '
      "which tracewell_plot may not link"]),
    ("the worker includes the connect dialog",
     {"src/link/serialworker.cpp": '#include "connectdialog.h"\n'},
     ["a header of tracewell_link_ui, which tracewell_link may not link"]),
    ("views and plot include each other",
     {"src/views/rawview.cpp": '#include "plotview.h"\n',
      "src/plot/plotview.cpp": '#include "rawview.h"\n'},
     ["run in a circle", "tracewell_plot -> tracewell_views", "tracewell_views -> tracewell_plot"]),
    ("video includes ALSA, which audio keeps to itself",
     {"src/video/videowidget.cpp": "#include <alsa/asoundlib.h>\n"},
     ["src/video/videowidget.cpp", "ALSA"]),
    ("plot uses the serial port",
     {"src/plot/plotview.cpp": "#include <QSerialPort>\n"},
     ["QtSerialPort, which tracewell_plot may not link"]),
    ("plot links the views",
     {"src/plot/CMakeLists.txt": "target_link_libraries(tracewell_plot PUBLIC tracewell_views "
                                 "QCustomPlotQt6::QCustomPlotQt6)\n"},
     ["tracewell_plot links tracewell_views, which the table does not let it link"]),
    ("core links Widgets",
     {"src/core/CMakeLists.txt": "target_link_libraries(tracewell_core PUBLIC Qt6::Widgets)\n"},
     ["tracewell_core links Qt6::Widgets"]),
    ("a source outside every library", {"src/tools/helper.cpp": "#include <QString>\n"},
     ["src/tools/helper.cpp: not in a library of the table"]),
]


def run(files):
    with tempfile.TemporaryDirectory() as root:
        for path, text in files.items():
            full = os.path.join(root, path)
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, "w", encoding="utf-8") as f:
                f.write(text)
        return subprocess.run([sys.executable, SCRIPT, root], capture_output=True, text=True)


class Layering(unittest.TestCase):
    def test_clean_tree_passes(self):
        result = run(CLEAN)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stderr, "")

    def test_broken_layers_fail(self):
        for name, changes, messages in BROKEN:
            with self.subTest(name):
                result = run({**CLEAN, **changes})
                self.assertEqual(result.returncode, 1, result.stdout)
                for message in messages:
                    self.assertIn(message, result.stderr)


if __name__ == "__main__":
    SCRIPT = sys.argv.pop(1)
    unittest.main()
