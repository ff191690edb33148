// The program's entry: hands the built-in front end and icon to the window shell,
// names the application, binds Studio and opens the one main window.
#include <cstdio>
#include <ctime>

#include "../shell/shell.hpp"
#include "frontend.hpp"
#include "icon.hpp"
#include "studio.hpp"

namespace {

// Runs once when the program is loaded, before main.
const bool init = [] {
  vusk::setFrontend(vemra::frontend());
  vusk::setIcon(vemra::icon());
  return true;
}();

const vusk::WindowOptions mainWindow{
    .title = "Vemra · zezo",
    .address = "/",
    .width = 1350,
    .height = 890,
    .minWidth = 780,
    .minHeight = 620,
};

void openMainWindow() { vusk::openWindow(mainWindow); }

void logLine(const std::string& text) {
  const std::time_t now = std::time(nullptr);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S", std::localtime(&now));
  std::fprintf(stderr, "%s %s\n", stamp, text.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  vusk::setAppName("Vemra");
  vemra::bindStudio();
  vusk::onReady(openMainWindow);
  if (const vusk::Status ran = vusk::run(argc, argv); ran.error) {
    logLine(*ran.error);
    return 1;
  }
  return 0;
}
