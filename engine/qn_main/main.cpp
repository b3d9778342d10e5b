// The program's entry: the one application object runs the program's life
// and gives the exit code.

#include <memory>

#include "common/program_start.h"
#include "common/singleton.h"
#include "desktop/desktop.h"
#include "hpu/hpu_opencl.h"
#include "qn_main/app_quennel.h"
#include "web_interface/web_interface_webkit.h"
#include "web_interface/webkit_painting.h"
#include "x11/x11.h"

int main(int argc, char** argv) {
  // Before anything opens a descriptor or installs a handler.
  OProgramStart::settle();
  // The environment WebKit's processes get is set while this is the only
  // thread: a later setenv could free the array another thread reads.
  OWebKitPainting::choose();
  // Before any library opens an X connection of its own.
  OX11::init();
  // A Wayland session is played on through its compositor, an X session
  // (or the private Xvfb of a console run) through X11.
  ODesktop::choose();
  auto app = std::make_shared<OAppQuennel>(&OSingleton<OWebInterfaceWebKit>::val());
  int code = app->run(argc, argv);
  app.reset();
  // The device's OpenCL objects go before static destruction, while the
  // platform's library is still whole.
  OSingleton<OHpuOpenCl>::val().shutdown();
  return code;
}
