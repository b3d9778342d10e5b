// The program's entry: the one application object runs the program's life
// and gives the exit code.

#include <memory>

#include "common/singleton.h"
#include "qn_main/app_quennel.h"
#include "web_interface/web_interface_webkit.h"
#include "x11/x11.h"

int main(int argc, char** argv) {
  // Before any library opens an X connection of its own.
  OX11::init();
  auto app = std::make_shared<OAppQuennel>(&OSingleton<OWebInterfaceWebKit>::val());
  int code = app->run(argc, argv);
  app.reset();
  return code;
}
