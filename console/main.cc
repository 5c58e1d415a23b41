// filterbench: times OpenCV's 2D convolution and Canny on the processor and on a graphics
// processor, for a picture and a compute unit chosen from two menus.
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <iostream>
#include <string>

#include "console/image_menu.h"
#include "console/terminal.h"
#include "console/unit_menu.h"
#include "gpu/gpu.h"
#include "process/allocator.h"
#include "process/executable.h"
#include "process/failure.h"
#include "process/opencv_log.h"
#include "process/picture_file.h"
#include "process/standard_streams.h"

namespace filterbench {
namespace {

// Runs one interactive measurement from start to exit status. main answers the two informational
// arguments first, then sets the allocator, checks the standard streams and quiets OpenCV's log
// before runSequence picks the device, loads the picture and hands over to the unit menu. Failures
// travel up as exceptions, and main turns each kind into a message on standard error and status 1.
// The picture helpers read the program-wide image_choice, so they work only once the menu has
// accepted a number.
std::string workingDirectory() {
  char path[PATH_MAX];
  return getcwd(path, sizeof path) != nullptr ? path : ".";
}

// Indexes the table without a check, so image_choice must already lie between 1 and picture_count.
std::string chosenFile() { return pictures[image_choice - 1].file_name; }

std::string inFolder(const std::string& file) {
  return "Obrazek \"" + file + "\" se nepodarilo nacist ze slozky \"" + workingDirectory() + "\": ";
}

const char* const run_in_picture_folder =
    " Spustte program ve slozce s obrazky Slunce.jpg, Hotel.jpg, Zatisi.jpg, Dum.jpg a Planeta.jpg.";

// The installed program's pictures are not in the folder it was started in: say where they are
// kept and how they are made.
std::string whereInstalledPicturesAre() {
  const std::string folder = userPicturesFolder();
  // An empty result adds nothing to the message: run from the build folder, or with no pictures
  // folder known, there is no installed location to point to.
  if (executableFolder() == FILTERBENCH_BUILD_FOLDER || folder.empty()) return "";
  return " Nainstalovany program ma obrazky ve slozce " + folder + " (cd " + folder +
         " && filterbench); vytvori je prikaz " + executableFolder() + "/" + FILTERBENCH_INSTALLED_GENERATOR + " " +
         folder + ".";
}

// For a read that ended in an empty matrix without throwing. It examines the file again to tell
// three cases apart: missing, present but unreadable, and readable but not decodable, which is
// what remains when the error number is 0.
Failure pictureNotLoaded() {
  const std::string file = chosenFile();
  const int read_error = pictureReadError(file.c_str());
  if (read_error == ENOENT)
    return Failure(inFolder(file) + "soubor chybi." + run_in_picture_folder + whereInstalledPicturesAre());
  if (read_error != 0) {
    return Failure(inFolder(file) + "soubor nelze cist (" + std::strerror(read_error) +
                   "). Zkontrolujte jeho prava, nebo spustte program jako uzivatel, ktery ho muze cist.");
  }
  return Failure(inFolder(file) + "soubor neni obrazek, ktery OpenCV umi dekodovat (nebo je poskozeny)." +
                 run_in_picture_folder);
}

signed char loadPicture() {
  try {
    signed char status = 0;
    runStep("nacteni obrazku", [&] { status = selectImage(); });
    return status;
  } catch (const Failure& failure) {
    // The end of input at the menu also arrives as a Failure, with image_choice perhaps still 0 or
    // a rejected number such as 9. No file was chosen then, so the exception passes on unchanged
    // instead of indexing the table.
    if (image_choice < 1 || image_choice > picture_count) throw;
    throw Failure(inFolder(chosenFile()) + failure.what());
  }
}

void runSequence() {
  runStep("vyber graficke karty", [] { gpu::setDevice(0); });
  if (loadPicture() == -1) throw pictureNotLoaded();
  selectComputeUnit();
  waitKey();
  std::cout.flush();
}

}  // namespace
}  // namespace filterbench

// The only arguments the program takes, each alone; anything else leaves the menus as they are.
const char* const usage_text =
    "filterbench: times OpenCV's 5x5 averaging filter2D and Canny on the processor\n"
    "and on an OpenCL device (OpenCV's default, or OPENCV_OPENCL_DEVICE), for a\n"
    "picture and a compute unit chosen from two menus (Czech texts). Run it in the\n"
    "folder of the five pictures Slunce.jpg, Hotel.jpg, Zatisi.jpg, Dum.jpg and\n"
    "Planeta.jpg; menu numbers come from standard input, key presses from the\n"
    "terminal.\n"
    "\n"
    "  filterbench            the menus\n"
    "  filterbench --version  the version\n"
    "  filterbench --help     this text\n"
    "\n"
    "Exit status: 0 after the run; 1 when a picture cannot be read, there is no\n"
    "device for the GPU choices, input ends before a menu is answered, or output is\n"
    "lost. See man filterbench, and filterbench-sweep for every picture at once.\n";

int main(int argc, char** argv) {
  using filterbench::Failure;
  if (argc == 2 && std::string(argv[1]) == "--version") {
    std::cout << "filterbench " << FILTERBENCH_VERSION << std::endl;
    // The text has just been flushed, so the stream's state shows whether it was written; a failed
    // write gives status 1.
    return std::cout ? 0 : 1;
  }
  if (argc == 2 && std::string(argv[1]) == "--help") {
    std::cout << usage_text << std::flush;
    return std::cout ? 0 : 1;
  }
  // The same process state as the sweep's: a block's time must not depend on what was allocated before.
  filterbench::setAllocator(filterbench::default_allocator);
  if (!filterbench::prepareStandardStreams()) {
    std::cerr << "Standardni vystup je uzavreny: vysledky mereni by se nikam nezapsaly. Spustte program "
                 "s otevrenym standardnim vystupem (terminal, soubor nebo roura)."
              << std::endl;
    return 1;
  }
  filterbench::quietOpenCvLog();
  try {
    filterbench::failOnLostOutput();
    filterbench::runSequence();
  } catch (const std::ios_base::failure&) {
    // Saved first because the calls below may change errno; if it is 0, the message says only that
    // writing failed. This handler must precede the one for std::exception, a base of
    // std::ios_base::failure.
    const int error = errno;
    filterbench::keepLostOutputQuiet();
    std::cerr << "Vystup programu se nepodarilo zapsat (" << (error != 0 ? std::strerror(error) : "chyba zapisu")
              << "): vysledky mereni jsou ztraceny. Zkontrolujte, kam je standardni vystup presmerovan." << std::endl;
    return 1;
  } catch (const Failure& failure) {
    filterbench::keepLostOutputQuiet();
    // Sends out what the run has printed before the error text, so that the two keep their order
    // where both streams share a terminal.
    std::cout.flush();
    std::cerr << failure.what() << std::endl;
    return 1;
  } catch (const std::exception& error) {
    filterbench::keepLostOutputQuiet();
    std::cout.flush();
    std::cerr << "Neocekavana chyba: " << error.what() << ". Spustte program znovu." << std::endl;
    return 1;
  }
  filterbench::keepLostOutputQuiet();
  return 0;
}
