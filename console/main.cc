// filterbench: times OpenCV's 2D convolution and Canny on the processor and on a graphics
// processor, for a picture and a compute unit chosen from two menus.
#include <unistd.h>

#include <climits>
#include <iostream>
#include <string>

#include "console/failure.h"
#include "console/image_menu.h"
#include "console/terminal.h"
#include "console/unit_menu.h"
#include "gpu/gpu.h"

namespace filterbench {
namespace {

std::string workingDirectory() {
  char path[PATH_MAX];
  return getcwd(path, sizeof path) != nullptr ? path : ".";
}

Failure pictureNotLoaded() {
  const char* file = pictures[image_choice - 1].file_name;
  return Failure("Obrazek \"" + std::string(file) + "\" se nepodarilo nacist ze slozky \"" +
                 workingDirectory() +
                 "\": soubor chybi nebo neni obrazek. Spustte program ve slozce s obrazky "
                 "Slunce.jpg, Hotel.jpg, Zatisi.jpg, Dum.jpg a Planeta.jpg.");
}

void runSequence() {
  runStep("vyber graficke karty", [] { gpu::setDevice(0); });
  signed char status = 0;
  runStep("nacteni obrazku", [&] { status = selectImage(); });
  if (status == -1) throw pictureNotLoaded();
  selectComputeUnit();
  waitKey();
}

}  // namespace
}  // namespace filterbench

int main(int, char**) {
  try {
    filterbench::runSequence();
  } catch (const filterbench::Failure& failure) {
    std::cout.flush();
    std::cerr << failure.what() << std::endl;
    return 1;
  } catch (const std::exception& error) {
    std::cout.flush();
    std::cerr << "Neocekavana chyba: " << error.what() << ". Spustte program znovu." << std::endl;
    return 1;
  }
  return 0;
}
