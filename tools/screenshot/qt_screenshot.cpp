// quorvel-screenshot DIR: builds the window as the program shows it at start
// and writes a PNG of each tab into DIR. Run it with QT_QPA_PLATFORM=offscreen
// to need no display (scripts/screenshot does).
#include <cstdio>
#include <iterator>

#include <QDir>
#include <QPixmap>
#include <QString>
#include <QTabWidget>

#include "app/main_window.h"
#include "app/quorvel_application.h"
#include "app/window_look.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: quorvel-screenshot DIR\n");
    return 2;
  }
  quorvel::app::QuorvelApplication application(argc, argv);
  const QDir folder(QString::fromLocal8Bit(argv[1]));
  if (!folder.mkpath(QStringLiteral("."))) {
    std::fprintf(stderr, "quorvel-screenshot: cannot create %s\n", argv[1]);
    return 1;
  }

  quorvel::app::MainWindow window;
  window.show();
  auto* pages = window.findChild<QTabWidget*>(quorvel::app::look::FromView(quorvel::ui::kTabs));
  const char* const files[] = {"tab1-multigame-menu.png", "tab2-quorvel.png", "tab3-game.png"};
  int status = 0;
  for (int tab = 0; tab < static_cast<int>(std::size(files)) && tab < pages->count(); ++tab) {
    pages->setCurrentIndex(tab);
    QApplication::processEvents();
    const QString path = folder.filePath(QString::fromLatin1(files[tab]));
    if (!window.grab().save(path)) {
      std::fprintf(stderr, "quorvel-screenshot: cannot write %s\n", qPrintable(path));
      status = 1;
    } else {
      std::printf("%s\n", qPrintable(path));
    }
  }
  return status;
}
