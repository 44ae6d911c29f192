// Salvik's desktop program: rights check, then the window until it closes.
#include <QApplication>
#include <cstdio>
#include <cstdlib>

#include "platform/platform_services.h"
#include "ui/app.h"

int main(int argc, char* argv[]) {
  // On Windows the manifest (platform/windows/salvik.manifest) has the
  // system ask for administrator rights before the program starts; the
  // relaunch serves a build without it. Outside Windows both calls are
  // no-ops and is_admin answers yes.
  salvik::request_dpi_awareness();
  if (!salvik::is_admin()) salvik::relaunch_as_admin();

  QApplication application(argc, argv);
  salvik::App window;
  window.show();
  const int status = application.exec();

  // A scan may still be running on its detached thread. Ending here, without
  // running destructors, stops it wherever it stands and spares it a process
  // being torn down around it.
  std::fflush(nullptr);
  std::_Exit(status);
}
