#!/usr/bin/python3
"""A drag source on the desktop, as a file manager is one: a window of one
colour (magenta) that starts dragging the file named on its command line
(as text/uri-list) when pressed on.  Made with PyQt5, so that it runs as a
native Wayland client (QT_QPA_PLATFORM=wayland) as well as on X11.

    drag_source.py PATH

Exits with status 77 without PyQt5, 0 once the drag has ended (dropped
or not)."""
import sys

try:
    from PyQt5.QtCore import QMimeData, Qt, QUrl
    from PyQt5.QtGui import QColor, QDrag, QPainter
    from PyQt5.QtWidgets import QApplication, QWidget
except ImportError:
    print("SKIP: needs PyQt5")
    sys.exit(77)


class Source(QWidget):
    def __init__(self, path):
        super().__init__()
        self.path = path
        self.setWindowTitle("drag source")
        self.setFixedSize(200, 150)

    def paintEvent(self, _):
        QPainter(self).fillRect(self.rect(), QColor(255, 0, 255))

    def mousePressEvent(self, e):
        if e.button() != Qt.LeftButton:
            return
        data = QMimeData()
        data.setUrls([QUrl.fromLocalFile(self.path)])
        drag = QDrag(self)
        drag.setMimeData(data)
        result = drag.exec_(Qt.CopyAction)
        print(f"drag ended: {int(result)}", flush=True)


app = QApplication(sys.argv[:1])
w = Source(sys.argv[1])
w.show()
sys.exit(app.exec_())
